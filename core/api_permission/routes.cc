// The routes of "/core/apipermission": administrators only, before any read or write.
#include "core/api_permission/module.h"

namespace api_permission {

const frame::RouteTable<handler::APIPermission>& Routes() {
  using enum frame::Access;
  using H = handler::APIPermission;
  static const frame::RouteTable<H> table = {
      {"POST", "/apipermission", &H::Create, kAdmin},       {"DELETE", "/apipermission/:id", &H::Delete, kAdmin},
      {"PATCH", "/apipermission/:id", &H::Update, kAdmin},  {"PUT", "/apipermission/:id", &H::Replace, kAdmin},
      {"GET", "/apipermission/:id", &H::Get, kAdmin},       {"GET", "/apipermission", &H::Query, kAdmin},
  };
  return table;
}

}  // namespace api_permission
