// The routes of roles. Writes need the root user or an administrator, checked by the logic.
#include "core/role/module.h"

namespace role {

const app::RouteTable<handler::Role>& Routes() {
  static const app::RouteTable<handler::Role> table = {
      {"GET", "/role", &handler::Role::Query},
      {"GET", "/role/:id", &handler::Role::Get},
      {"POST", "/role", &handler::Role::Create},
      {"PATCH", "/role/:id", &handler::Role::Update},
      {"PUT", "/role/:id", &handler::Role::Replace},
      {"DELETE", "/role/:id", &handler::Role::Delete},
      {"GET", "/role/admin/check", &handler::Role::AdminRoleCheck},
  };
  return table;
}

}  // namespace role
