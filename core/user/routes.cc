// The routes of users, application users and registration.
#include "core/user/module.h"

namespace user {

const app::RouteTable<handler::User>& UserRoutes() {
  static const app::RouteTable<handler::User> table = {
      {"GET", "/user", &handler::User::Query},
      {"GET", "/user/:id", &handler::User::Get},
      {"POST", "/user", &handler::User::Create},
      {"PATCH", "/user/:id", &handler::User::Update},
      {"PUT", "/user/:id", &handler::User::Replace},
      {"DELETE", "/user/:id", &handler::User::Delete},
      {"POST", "/user/changepwd", &handler::User::ChangePassword},
      {"POST", "/register/admin", &handler::User::Register},
  };
  return table;
}

const app::RouteTable<handler::User>& AppRoutes() {
  static const app::RouteTable<handler::User> table = {
      {"GET", "/app", &handler::User::Query},
      {"GET", "/app/:id", &handler::User::Get},
      {"POST", "/app", &handler::User::Create},
      {"PATCH", "/app/:id", &handler::User::Update},
      {"PUT", "/app/:id", &handler::User::Replace},
      {"DELETE", "/app/:id", &handler::User::Delete},
  };
  return table;
}

const app::RouteTable<handler::User>& CheckRoutes() {
  static const app::RouteTable<handler::User> table = {
      {"POST", "/user/check", &handler::User::Check},
  };
  return table;
}

}  // namespace user
