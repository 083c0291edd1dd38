// The routes of departments. Writes need the root user or an administrator, checked by
// the logic; every route needs a token of the request's project.
#include "core/dept/module.h"

namespace dept {

const frame::RouteTable<handler::Dept>& Routes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::Dept> table = {
      {"GET", "/department", &handler::Dept::Query, kUser},
      {"GET", "/department/:id", &handler::Dept::Get, kUser},
      {"POST", "/department", &handler::Dept::Create, kAdmin},
      {"PATCH", "/department/*id", &handler::Dept::UpdateOrChange, kAdmin},
      {"PUT", "/department/:id", &handler::Dept::Replace, kAdmin},
      {"DELETE", "/department/:id", &handler::Dept::Delete, kAdmin},
      {"POST", "/department/recursion", &handler::Dept::RecursionFindDept, kUser},
  };
  return table;
}

const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.DeptService",
                                            {
                                                {"Query", kUser},
                                                {"Get", kUser},
                                            }};
  return table;
}

}  // namespace dept
