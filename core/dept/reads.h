// What the department store offers other domains' stores: the writes of "user_dept" that
// user management makes, on its transaction.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class SimpleClient;
}

namespace dept::store {

// The writes of "user_dept" through the caller's transaction; failures pass unchanged, the
// caller's transaction decides what is kept. CreateUserLinksByTx inserts the links in one
// statement (none: nothing). ReplaceUserLinksByTx deletes every link of the user, then
// inserts `links` (none: the user belongs to no department).
void CreateUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                         const std::vector<entity::Row>& links);
void ReplaceUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& user_id, const std::vector<entity::Row>& links);

}  // namespace dept::store
