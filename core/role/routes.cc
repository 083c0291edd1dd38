// The routes of roles. Reads any user of the project; writes an administrator (the logic
// checks it again, with its own codes).
#include "core/role/module.h"

namespace role {

const frame::RouteTable<handler::Role>& Routes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::Role> table = {
      {"GET", "/role", &handler::Role::Query, kUser},
      {"GET", "/role/:id", &handler::Role::Get, kUser},
      {"POST", "/role", &handler::Role::Create, kAdmin},
      {"PATCH", "/role/:id", &handler::Role::Update, kAdmin},
      {"PUT", "/role/:id", &handler::Role::Replace, kAdmin},
      {"DELETE", "/role/:id", &handler::Role::Delete, kAdmin},
      {"GET", "/role/admin/check", &handler::Role::AdminRoleCheck, kUser},
  };
  return table;
}

const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.RoleService",
                                            {
                                                {"Query", kUser},
                                                {"Get", kUser},
                                                {"AdminRoleCheck", kUser},
                                            }};
  return table;
}

}  // namespace role
