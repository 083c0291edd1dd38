// The write of a user's home dashboard that the dashboard store makes, on its transaction
// (user/reads.h).
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace user::store {

void ClearHomeDashboardByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                            const std::string& user_id) {
  db::Record reset;
  reset.row.Set("dashboard", std::string(R"({"did":""})"));
  tx.Update(c, project, entity::UserSchema().TableName(), user_id, reset);
}

}  // namespace user::store
