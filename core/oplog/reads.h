// What the operation-log store offers other domains' stores: the one write of "log" that
// user management makes when it deletes a user, on its transaction.
#pragma once

#include <string>

#include "lib/context/context.h"

namespace db {
class SimpleClient;
}

namespace oplog::store {

// Clears the recorded contents ("tableData") of the user's entries through the caller's
// transaction; the entries themselves stay. Failures pass unchanged.
void ClearUserEntriesByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& user_id);

}  // namespace oplog::store
