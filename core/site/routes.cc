// The routes of sites.
#include "core/site/module.h"

namespace site {

const app::RouteTable<handler::Site>& Routes() {
  using H = handler::Site;
  static const app::RouteTable<H> table = {
      {"GET", "/site", &H::Query},      {"GET", "/site/:id", &H::Get},     {"POST", "/site", &H::Create},
      {"PATCH", "/site/:id", &H::Update}, {"PUT", "/site/:id", &H::Replace}, {"DELETE", "/site/:id", &H::Delete},
  };
  return table;
}

}  // namespace site
