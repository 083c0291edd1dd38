// What the department store offers other domains' stores: the one write of "user_dept"
// that user management makes, on its transaction.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class SimpleClient;
}

namespace dept::store {

// Replaces the user's "user_dept" links through the caller's transaction: every link of
// the user deleted, then `links` inserted (none: the user belongs to no department).
// Failures pass unchanged, the caller's transaction decides what is kept.
void ReplaceUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& user_id, const std::vector<entity::Row>& links);

}  // namespace dept::store
