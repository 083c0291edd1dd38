// The write of user rows whose home dashboard a model's removal takes, on its transaction
// (user/reads.h).
#include <string>
#include <utility>

#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace user::store {

void ResetHomeDashboardsByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                             db::QueryOption homes) {
  db::Record reset;
  reset.row.Set("dashboard", std::string(R"({"did":""})"));
  reset.type = &entity::UserSchema().Table();
  tx.UpdateMany(c, project, entity::UserSchema().TableName(), std::move(homes), reset);
}

}  // namespace user::store
