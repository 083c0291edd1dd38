// The routes of logging in, under "/core/auth".
#include "core/login/module.h"

namespace login {

// The table is a function-local static, built on the first call and handed out by reference, so
// callers share one constant list. The login and token routes are public because their callers
// hold no token yet; refreshing and logging out need a user's token, and changing the profile is
// kOwn.
const frame::RouteTable<handler::Auth>& AuthRoutes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::Auth> table = {
      {"POST", "/auth/login", &handler::Auth::Login, kPublic},
      {"POST", "/auth/project/token", &handler::Auth::ProjectToken, kPublic},
      {"GET", "/auth/token", &handler::Auth::AppToken, kPublic},
      {"GET", "/auth/captcha", &handler::Auth::Captcha, kPublic},
      {"POST", "/auth/login/refresh-token", &handler::Auth::RefreshToken, kUser},
      {"GET", "/auth/logout", &handler::Auth::Logout, kUser},
      {"GET", "/auth/i18n", &handler::Auth::Languages, kPublic},
      {"GET", "/auth/user", &handler::Auth::GetCurrentUserInfo, kPublic},
      {"PUT", "/auth/user", &handler::Auth::ModifyCurrentUserInfo, kOwn},
      {"GET", "/auth/login/dashboard", &handler::Auth::LoginDashboard, kPublic},
      {"GET", "/auth/tag", &handler::Auth::GetModelNodeTagSum, kPublic},
  };
  return table;
}

// Built once like the route table. GetToken is public since its caller is asking for a token and
// proves itself by key and secret.
const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.AppService",
                                            {
                                                {"GetToken", kPublic},
                                            }};
  return table;
}

}  // namespace login
