// The routes of departments. Writes need the root user or an administrator, checked by
// the logic; every route needs a token of the request's project.
#include "core/dept/module.h"

namespace dept {

const app::RouteTable<handler::Dept>& Routes() {
  static const app::RouteTable<handler::Dept> table = {
      {"GET", "/department", &handler::Dept::Query},
      {"GET", "/department/:id", &handler::Dept::Get},
      {"POST", "/department", &handler::Dept::Create},
      {"PATCH", "/department/*id", &handler::Dept::UpdateOrChange},
      {"PUT", "/department/:id", &handler::Dept::Replace},
      {"DELETE", "/department/:id", &handler::Dept::Delete},
      {"POST", "/department/recursion", &handler::Dept::RecursionFindDept},
  };
  return table;
}

}  // namespace dept
