// The routes of the settings document. Caller kinds: PUT and PATCH an administrator (the
// handler checks it, with the settings' own 400 / 123456789 for a refused token); GET
// "/setting" any user of the project (none: {}); GET "/setting/part" public.
#include "core/setting/module.h"

namespace setting {

const frame::RouteTable<handler::Setting>& Routes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::Setting> table = {
      {"PUT", "/setting", &handler::Setting::Create, kAdmin},
      {"PATCH", "/setting", &handler::Setting::Update, kAdmin},
      {"GET", "/setting", &handler::Setting::Query, kPublic},
      {"GET", "/setting/part", &handler::Setting::QuerySafe, kPublic},
  };
  return table;
}

const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.SettingService",
                                            {
                                                {"Query", kUser},
                                            }};
  return table;
}

}  // namespace setting
