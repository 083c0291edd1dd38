// The writes of role rows that the dashboard store makes, on its transaction
// (role/reads.h).
#include <utility>

#include "core/role/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace role::store {

int64_t SetPermissionIfUnchangedByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                                     const std::string& role_id, const std::string& stored_text,
                                     const entity::Value& permission) {
  db::Record write;
  write.row.Set("permission", permission);
  db::QueryOption unchanged;
  unchanged.filter = json::object{{"id", role_id}, {"permission", stored_text}};
  return tx.UpdateMany(c, project, entity::RoleSchema().TableName(), std::move(unchanged), write);
}

}  // namespace role::store
