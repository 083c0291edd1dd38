// The routes of dashboards. Any user of the project; the per-dashboard grants are the
// logic's.
#include "core/dashboard/module.h"

namespace dashboard {

const app::RouteTable<handler::Dashboard>& Routes() {
  static const app::RouteTable<handler::Dashboard> table = {
      {"GET", "/dashboard", &handler::Dashboard::Query},
      {"GET", "/dashboard/:id", &handler::Dashboard::Get},
      {"POST", "/dashboard", &handler::Dashboard::Create},
      {"POST", "/dashboard/:id", &handler::Dashboard::Copy},
      {"PATCH", "/dashboard/:id", &handler::Dashboard::Update},
      {"PUT", "/dashboard/:id", &handler::Dashboard::Replace},
      {"DELETE", "/dashboard/:id", &handler::Dashboard::Delete},
  };
  return table;
}

}  // namespace dashboard
