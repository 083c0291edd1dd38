// The routes of "/core/apipermission": administrators only, before any read or write.
#include "core/api_permission/module.h"

namespace api_permission {

const app::RouteTable<handler::APIPermission>& Routes() {
  using enum app::Access;
  using H = handler::APIPermission;
  static const app::RouteTable<H> table = {
      {"POST", "/apipermission", &H::Create, kAdmin},       {"DELETE", "/apipermission/:id", &H::Delete, kAdmin},
      {"PATCH", "/apipermission/:id", &H::Update, kAdmin},  {"PUT", "/apipermission/:id", &H::Replace, kAdmin},
      {"GET", "/apipermission/:id", &H::Get, kAdmin},       {"GET", "/apipermission", &H::Query, kAdmin},
  };
  return table;
}

}  // namespace api_permission
