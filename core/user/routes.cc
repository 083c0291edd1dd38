// The routes of users, application users and registration.
#include "core/user/module.h"

namespace user {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Creating and deleting need an administrator, while changes are open at kOwn level;
// which rows and keys a caller may then write is decided by Rights::CheckWriteRights, not here.
// Registration is public, since its caller has no token yet.
const frame::RouteTable<handler::User>& UserRoutes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::User> table = {
      {"GET", "/user", &handler::User::Query, kUser},
      {"GET", "/user/:id", &handler::User::Get, kUser},
      {"POST", "/user", &handler::User::Create, kAdmin},
      {"PATCH", "/user/:id", &handler::User::Update, kOwn},
      {"PUT", "/user/:id", &handler::User::Replace, kOwn},
      {"DELETE", "/user/:id", &handler::User::Delete, kAdmin},
      {"POST", "/user/changepwd", &handler::User::ChangePassword, kOwn},
      {"POST", "/register/admin", &handler::User::Register, kPublic},
  };
  return table;
}

// Application users go through the same handler methods as users, so a change to one of those
// methods affects both sets of paths. Here even the reads and updates need an administrator.
const frame::RouteTable<handler::User>& AppRoutes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::User> table = {
      {"GET", "/app", &handler::User::Query, kAdmin},
      {"GET", "/app/:id", &handler::User::Get, kAdmin},
      {"POST", "/app", &handler::User::Create, kAdmin},
      {"PATCH", "/app/:id", &handler::User::Update, kAdmin},
      {"PUT", "/app/:id", &handler::User::Replace, kAdmin},
      {"DELETE", "/app/:id", &handler::User::Delete, kAdmin},
  };
  return table;
}

// Kept as a table of its own, so it can be mounted apart from the user routes. It is public: the
// handler cannot count on a signed-in caller.
const frame::RouteTable<handler::User>& CheckRoutes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::User> table = {
      {"POST", "/user/check", &handler::User::Check, kPublic},
  };
  return table;
}

// Over gRPC the writes are for the service alone, unlike the HTTP table, where administrators and
// users reach them too. The reads stay at user level.
const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.UserService",
                                            {
                                                {"Query", kUser},
                                                {"Get", kUser},
                                                {"GetCurrentUserInfo", kUser},
                                                {"Create", kService},
                                                {"Update", kService},
                                                {"Replace", kService},
                                                {"Delete", kService},
                                            }};
  return table;
}

// Offers reads only; application users are created, changed and deleted through the HTTP routes of
// AppRoutes.
const router::GrpcMethods& AppMethods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.AppService",
                                            {
                                                {"Query", kAdmin},
                                                {"Get", kAdmin},
                                            }};
  return table;
}

}  // namespace user
