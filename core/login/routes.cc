// The routes of logging in, under "/core/auth".
#include "core/login/module.h"

namespace login {

const app::RouteTable<handler::Auth>& AuthRoutes() {
  static const app::RouteTable<handler::Auth> table = {
      {"POST", "/auth/login", &handler::Auth::Login},
      {"POST", "/auth/project/token", &handler::Auth::ProjectToken},
      {"GET", "/auth/token", &handler::Auth::AppToken},
      {"GET", "/auth/captcha", &handler::Auth::Captcha},
      {"POST", "/auth/login/refresh-token", &handler::Auth::RefreshToken},
      {"GET", "/auth/logout", &handler::Auth::Logout},
      {"GET", "/auth/i18n", &handler::Auth::Languages},
      {"GET", "/auth/user", &handler::Auth::GetCurrentUserInfo},
      {"PUT", "/auth/user", &handler::Auth::ModifyCurrentUserInfo},
  };
  return table;
}

}  // namespace login
