/*
 * Blanks the contents of one user's log entries with a single update on the caller's transaction.
 */
#include <utility>

#include "core/oplog/reads.h"
#include "lib/db/client.h"

namespace oplog::store {

void ClearUserEntriesByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& user_id) {
  db::QueryOption of_user;
  of_user.filter = json::object{{"user", user_id}};
  db::Record cleared;
  // An empty string rather than a delete, so the entries themselves stay.
  cleared.row.Set("tableData", std::string());
  tx.UpdateMany(c, project, "log", std::move(of_user), cleared);
}

}  // namespace oplog::store
