// The login check the user routes ask (POST "/core/user/check" and the counted own-password
// change): the login logic implements it.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace frame::ports {

// The login check of a name and password, as POST "/core/user/check" asks it: the login
// logic implements it and offers it to the user module, built after it.
class LoginVerifier {
 public:
  virtual ~LoginVerifier() = default;
  // The stored user row (with its roles) named by "username" of `body`, after the login
  // checks on "password" (lockout counters, disabled, closed, dormant or unapproved users,
  // disabled roles); refusals throw.
  // Codes: login::codes::kNoUserName, login::codes::kNoPassword, login::codes::kNoSuchUser,
  // login::codes::kAccountLocked, login::codes::kNoCaptcha (an account under attack, on the
  // front console), login::codes::kWrongPassword or login::codes::kWrongPasswordCounted,
  // login::codes::kPasswordReused, login::codes::kUserDisabled, login::codes::kUserDeactivated,
  // login::codes::kUserDormant, login::codes::kUserAwaitingApproval, login::codes::kRoleDisabled.
  virtual entity::Row Verify(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                             const std::string& user_agent, const std::vector<std::string>& access_path,
                             const json::object& body) const = 0;
  // Whether `typed` is the password of `user` (its stored row), counted as a login of that
  // account from `remote_addr` on the console `access_path` names: a wrong one is a failed
  // attempt of the login limits, and while the account is locked there the lock's refusal
  // is thrown.
  // Codes: login::codes::kAccountLocked.
  virtual bool CheckPassword(const ctx::Context& c, const std::string& project, const entity::Row& user,
                             const std::vector<std::string>& access_path, const std::string& typed,
                             const std::string& remote_addr) const = 0;
};

}  // namespace frame::ports
