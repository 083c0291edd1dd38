// The face of the user domain: the interfaces its logic takes from the domains that
// implement them (the login's application tokens and login check, the user cache, the
// tenant settings). The user logic itself is core/user/logic_impl.h, the user reads
// other domains call core/user/reads.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace user::logic {

// The tenant service's settings of the project (its pictures), read in a deployment whose
// projects the tenant and project service manages.
class TenantSettings {
 public:
  virtual ~TenantSettings() = default;
  virtual json::object QuerySkSetting(const ctx::Context& c, std::string_view project) const = 0;
};

// Drops a user from the user cache after a change.
class UserCache {
 public:
  virtual ~UserCache() = default;
  virtual void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view user_id) = 0;
};

// The login check of a name and password, as POST "/core/user/check" asks it: the login
// logic implements it and offers it to the user module, built after it.
class LoginVerifier {
 public:
  virtual ~LoginVerifier() = default;
  // The stored user row (with its roles) named by "username" of `body`, after the login
  // checks on "password" (lockout counters, disabled, closed, dormant or unapproved users,
  // disabled roles); refusals throw.
  virtual entity::Row Verify(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                             const std::string& user_agent, const std::vector<std::string>& access_path,
                             const json::object& body) const = 0;
  // Whether `typed` is the password of `user` (its stored row), counted as a login of that
  // account on the console `access_path` names: a wrong one is a failed attempt of the
  // login limits, and while the account is locked the lock's refusal is thrown.
  virtual bool CheckPassword(const ctx::Context& c, const std::string& project, const entity::Row& user,
                             const std::vector<std::string>& access_path, const std::string& typed) const = 0;
};

}  // namespace user::logic
