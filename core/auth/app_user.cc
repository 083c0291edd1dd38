/*
 * Builds a predicate that reads the stored login result from Redis first and asks the database
 * only when that result marks an application.
 */
#include "core/auth/app_user.h"

#include "core/auth/caller_store.h"
#include "lib/redis/reply.h"

namespace auth {

std::function<bool(const std::string&, const std::string&)> AppUserLookup(
    std::shared_ptr<const store::LoginLimit> limits, std::shared_ptr<db::Client> db, std::string root_user) {
  return [limits, db, root_user = std::move(root_user)](const std::string& project, const std::string& user) {
    try {
      const json::object info = limits->GetUserInfo(project, user);
      const json::value* is_app = info.if_contains("isApp");
      // A missing isApp, the string "true" or the number 1 all count as no, and none of them costs
      // a database read.
      if (is_app == nullptr || !is_app->is_bool() || !is_app->as_bool()) return false;
      return db && ActsForService(ctx::Context(), *db, project, user, root_user);
    } catch (const redisdb::NilError&) {
      return false;  // never logged in here
    }
  };
}

}  // namespace auth
