// The routes of dashboards. Any user of the project; the per-dashboard grants are the
// logic's.
#include "core/dashboard/module.h"

namespace dashboard {

const frame::RouteTable<handler::Dashboard>& Routes() {
  using enum frame::Access;
  // A function-local static is built once, on the first call and safely across threads, so the
  // returned reference stays valid. OnlineImport alone asks for kAdmin. "POST
  // /dashboard/offlineImport" also fits "POST /dashboard/:id", so the literal path has to win for
  // the import to be reached.
  static const frame::RouteTable<handler::Dashboard> table = {
      {"GET", "/dashboard", &handler::Dashboard::Query, kUser},
      {"GET", "/dashboard/:id", &handler::Dashboard::Get, kUser},
      {"GET", "/dashboard/export/:id", &handler::Dashboard::Export, kUser},
      {"POST", "/dashboard/offlineImport", &handler::Dashboard::OfflineImport, kUser},
      {"POST", "/dashboard/onlineImport", &handler::Dashboard::OnlineImport, kAdmin},
      {"POST", "/dashboard", &handler::Dashboard::Create, kUser},
      {"POST", "/dashboard/:id", &handler::Dashboard::Copy, kUser},
      {"PATCH", "/dashboard/:id", &handler::Dashboard::Update, kUser},
      {"PUT", "/dashboard/:id", &handler::Dashboard::Replace, kUser},
      {"DELETE", "/dashboard/:id", &handler::Dashboard::Delete, kUser},
  };
  return table;
}

const router::GrpcMethods& Methods() {
  using enum frame::Access;
  // Create asks for kService because the provider makes the root user the owner whoever calls;
  // Query passes the caller's user id to the logic.
  static const router::GrpcMethods table = {"core.DashboardService",
                                            {
                                                {"Create", kService},
                                                {"Query", kUser},
                                            }};
  return table;
}

}  // namespace dashboard
