// The request gate of the "/core" routes: raises a project-level token (its subject is its
// own project) to a root token with the project's login duration, and enforces the
// project's limit of simultaneous clients per user, for the front console and the
// management console apart. A missing or invalid token is never refused here: the
// handlers answer it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/auth/token_authority.h"
#include "lib/http/handlers.h"
#include "lib/http/skipper.h"
#include "lib/json/json.h"
#include "lib/auth/settings.h"
#include "lib/util/time_value.h"

namespace redisdb {
class Client;
}
namespace setting::store {
class SettingRows;
}

namespace auth::gate {

// The keys of the settings document the gate reads.
struct LoginSettings {
  struct Limit {
    int64_t count = 0;
    std::string type;
    bool Applies() const { return type == "limit" && count != 0; }
  };
  std::optional<Limit> login_limit, login_limit_admin;
  int64_t login_duration_time = 0;  // seconds; 0 when absent
};

// Throws std::invalid_argument when a key the gate reads has the wrong type.
LoginSettings DecodeLoginSettings(const json::object& doc);

struct GateDeps {
  std::shared_ptr<const Auther> auth;  // the start-up authority
  settings::JWTAuth jwt;               // for the authorities of raised tokens
  std::string root_user;
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<const setting::store::SettingRows> settings;
  std::vector<std::string> skip_prefixes;        // passes the gate untouched
  std::vector<http::SkipperFunc> route_skippers;  // exempt from the limits
  util::timex::Clock clock = util::timex::SystemNow;
};

http::HandlerFunc RequestGate(GateDeps deps);

}  // namespace auth::gate
