#include "core/role/store.h"

#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/crypto/random_id.h"

namespace role::store {

bool AdminRoleCheck(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id) {
  const entity::Schema& users = entity::UserSchema();
  entity::Row user;
  db.FindByID(c, project, users.TableName(), user_id, &user, &users.Table());
  const entity::Value& super = user.Get("isSuper");
  if (const bool* flag = std::get_if<bool>(&super); flag != nullptr && *flag) return true;

  const entity::Schema& user_role = entity::UserRole();
  db::Holder links;
  links.type = &user_role.Table();
  db::QueryOption by_user;
  by_user.filter["userId"] = user_id;
  db.FindFilter(c, project, user_role.TableName(), std::move(by_user), &links);

  json::array role_ids;
  for (const auto& link : links.rows) role_ids.emplace_back(link.Text("roleId"));
  const entity::Schema& roles_kind = entity::RoleSchema();
  db::Holder roles;
  roles.type = &roles_kind.Table();
  db::QueryOption by_id;
  by_id.filter["id"] = std::move(role_ids);
  by_id.project = {{"id", 1}, {"name", 1}};
  db.FindFilter(c, project, roles_kind.TableName(), std::move(by_id), &roles);
  for (const auto& r : roles.rows) {
    if (r.Text("name") == kSuperAdminRoleName) return true;
  }
  return false;
}

void Role::CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* role,
                      const std::vector<entity::Row>& links) {
  if (role == nullptr) throw errors::New400Response(120050015, "");
  if (role->Text("id").empty()) role->Set("id", crypto::NewObjectID());

  const entity::Schema& roles = entity::RoleSchema();
  std::vector<db::Record> role_records{{*role, &roles.Table()}};
  tx.Create(c, project, roles.TableName(), &role_records);
  if (links.empty()) return;

  const entity::Schema& user_role = entity::UserRole();
  std::vector<db::Record> link_records;
  link_records.reserve(links.size());
  for (const auto& link : links) link_records.push_back({link, &user_role.Table()});
  tx.Create(c, project, user_role.TableName(), &link_records);
}

}  // namespace role::store
