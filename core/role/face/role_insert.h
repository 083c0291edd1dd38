// The role insert of project registration, inside the registration's transaction.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class SimpleClient;
}

namespace role::logic {

// Inserts a role row (given a new id when it has none) and its "user_role" link rows
// through the caller's transaction; other failures pass unchanged.
// Codes: frame::codes::kNoRow (no role).
void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* role,
                const std::vector<entity::Row>& links);

}  // namespace role::logic
