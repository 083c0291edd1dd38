// What the safe-zone store offers other domains' stores: the insert of zones inside the
// caller's transaction (a new project's default set).
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class SimpleClient;
}

namespace safezone::store {

// Inserts the zone rows in one statement through the caller's transaction. Failures pass
// unchanged, the caller's transaction decides what is kept.
void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                std::vector<entity::Row> zones);

}  // namespace safezone::store
