// The routes of "/core/oauthApp": administrators only, before any read or write.
#include "core/oauth_app/module.h"

namespace oauth_app {

const frame::RouteTable<handler::OauthApp>& Routes() {
  using enum frame::Access;
  using H = handler::OauthApp;
  static const frame::RouteTable<H> table = {
      {"POST", "/oauthApp", &H::Create, kAdmin},       {"DELETE", "/oauthApp/:id", &H::Delete, kAdmin},
      {"PATCH", "/oauthApp/:id", &H::Update, kAdmin},  {"PUT", "/oauthApp/:id", &H::Replace, kAdmin},
      {"GET", "/oauthApp/:id", &H::Get, kAdmin},       {"GET", "/oauthApp", &H::Query, kAdmin},
  };
  return table;
}

}  // namespace oauth_app
