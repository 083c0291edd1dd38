// The routes of dashboard versions: any user; whose versions he sees and changes is the
// logic's.
#include "core/dashboard_version/module.h"

namespace dashboard_version {

const frame::RouteTable<handler::Version>& Routes() {
  using enum frame::Access;
  using H = handler::Version;
  static const frame::RouteTable<H> table = {
      {"GET", "/dashboardVersion", &H::Query, kUser},
      {"GET", "/dashboardVersion/:id", &H::Get, kUser},
      {"POST", "/dashboardVersion", &H::Create, kUser},
      {"PATCH", "/dashboardVersion/:id", &H::Update, kUser},
      {"PUT", "/dashboardVersion/:id", &H::Replace, kUser},
      {"DELETE", "/dashboardVersion/:id", &H::Delete, kUser},
  };
  return table;
}

}  // namespace dashboard_version
