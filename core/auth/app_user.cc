#include "core/auth/app_user.h"

#include "lib/redis/reply.h"

namespace auth {

std::function<bool(const std::string&, const std::string&)> AppUserLookup(
    std::shared_ptr<const store::LoginLimit> limits) {
  return [limits](const std::string& project, const std::string& user) {
    try {
      const json::object info = limits->GetUserInfo(project, user);
      const json::value* is_app = info.if_contains("isApp");
      return is_app != nullptr && is_app->is_bool() && is_app->as_bool();
    } catch (const redisdb::NilError&) {
      return false;  // never logged in here
    }
  };
}

}  // namespace auth
