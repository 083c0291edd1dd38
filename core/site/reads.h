// What the site store offers other domains' stores: the insert of a site inside the
// caller's transaction (a new project's default site).
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class SimpleClient;
}

namespace site::store {

// Inserts the site row through the caller's transaction. Failures pass unchanged, the
// caller's transaction decides what is kept.
void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, const entity::Row& site);

}  // namespace site::store
