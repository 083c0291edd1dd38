// The keys of a project's settings document that logging in reads. An absent document or
// block counts as zeros and unset flags; a key of the wrong kind is a decoding failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/json/json.h"

namespace login::logic {

struct ProjectSettings {
  // Failed passwords allowed before the lock (0: no counting) and the lock length in
  // seconds (0: 60 s when locking, empty in the warnings).
  struct ErrorLogin {
    int64_t count = 0;
    int64_t time = 0;
  };
  struct Limit {
    std::string type;
    int64_t count = 0;
    bool Applies() const { return type == "limit" && count != 0; }
  };
  struct RoleLimit {
    std::string role_id, role_name;
    int64_t count = 0;
  };

  ErrorLogin error_login, error_login_admin;
  std::string login_page_id;  // rectption_login_page.id
  bool not_show_code = false;
  bool no_repeat_pwd = false;
  bool role_limit_enable = false;
  int64_t role_limit_global = 0;
  std::vector<RoleLimit> role_limits;  // specificSetting, in order
  int64_t login_duration = 0;          // seconds; 0 when absent
  Limit login_limit, login_limit_admin;
  int64_t no_op_expire = 0, no_op_expire_admin = 0;  // seconds; 0 when unset
};

// Throws std::invalid_argument naming the key of the wrong kind.
ProjectSettings DecodeProjectSettings(const json::object& doc);

}  // namespace login::logic
