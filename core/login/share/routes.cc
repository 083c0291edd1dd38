// The share routes: any user of the project; the logic refuses a share user, and what a
// share grants is bounded by the sharer's own rights.
#include "core/login/share/module.h"

namespace login::share {

const frame::RouteTable<handler::Shares>& Routes() {
  using enum frame::Access;
  using H = handler::Shares;
  static const frame::RouteTable<H> table = {
      {"POST", "/auth/shareDashboard/:id", &H::ShareDashboardByID, kUser},
      {"POST", "/auth/share/:id", &H::ShareByID, kUser},
  };
  return table;
}

}  // namespace login::share
