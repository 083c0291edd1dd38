// The write of role rows whose home dashboard a model's removal takes, on its transaction
// (role/reads.h).
#include <utility>

#include "core/role/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace role::store {

void ResetHomeDashboardsByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                             db::QueryOption homes) {
  db::Record reset;
  reset.row.Set("dashboard", std::string(R"({"did":""})"));
  reset.type = &entity::RoleSchema().Table();
  tx.UpdateMany(c, project, entity::RoleSchema().TableName(), std::move(homes), reset);
}

}  // namespace role::store
