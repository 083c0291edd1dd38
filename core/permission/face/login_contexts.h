// A user's login and permission context, as the login and its shares store and read it,
// and as the dashboards and the users' gRPC reads answer it.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace permission::logic {

class LoginContexts {
 public:
  virtual ~LoginContexts() = default;
  // Builds the context from storage, stores it in "{project}:loginInfo" under the user id
  // and answers it; nothing is stored on a failure. `user` is the user row read with its
  // roles.
  // Codes: codes::kUserUnread (423), frame::codes::kBadTimeText and codes::kAccountExpired (423)
  // for a shared account past its end, codes::kDeptsBelowUnread.
  virtual json::object GetUserInfoInit(const ctx::Context& c, const std::string& project,
                                       const entity::Row& user) const = 0;
  // The cached context, or the older form when nothing is cached (not stored).
  // Codes: codes::kLoginCacheUnread, then those of the older form (logic.h's GetUserInfoOld).
  virtual json::object GetUserInfo(const ctx::Context& c, const std::string& project,
                                   const entity::Row& user) const = 0;
  // The context of the user by id with "isAdmin", the menu and home-dashboard settings
  // that the permissions do not cover removed.
  // Codes: frame::codes::kDeptLinksUnread, frame::codes::kRoleLinksUnread (the user's links),
  // then those of GetUserInfo.
  virtual json::object GetCurrentUserInfo(const ctx::Context& c, const std::string& project,
                                          const std::string& user_id) const = 0;
};

}  // namespace permission::logic
