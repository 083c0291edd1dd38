// The routes of "/core/data" and the methods of core.DataQueryService: any user, the
// records narrowed by the logic.
#include "core/timeseries/module.h"

namespace timeseries {

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const frame::RouteTable<handler::Tsdb>& Routes() {
  using enum frame::Access;
  using H = handler::Tsdb;
  // Holds member pointers and no handler object; Module::AddRoutes pairs it with handler_ when the
  // routes are registered.
  static const frame::RouteTable<H> table = {
      {"GET", "/data/query", &H::FindQuery, kUser},
      {"POST", "/data/query", &H::FindQueryPost, kUser},
      {"GET", "/data/latest", &H::FindQueryTagsRealtimeData, kUser},
      {"POST", "/data/latest", &H::FindQueryTagsRealtimeDataPost, kUser},
      {"POST", "/data/save", &H::ManualSendData, kUser},
      {"PATCH", "/data/modify", &H::ManualModifyData, kUser},
  };
  return table;
}

// Module::AddProviders gives this list to Serve along with the bound DataProvider, whose three
// overrides carry the same names.
const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.DataQueryService",
                                            {
                                                {"GetQuery", kUser},
                                                {"PostQuery", kUser},
                                                {"PostLatest", kUser},
                                            }};
  return table;
}

}  // namespace timeseries
