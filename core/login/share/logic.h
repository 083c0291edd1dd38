// Share links: a signed-in user shares a dashboard or a record through a temporary share
// user (type "share", a random name, a password nobody knows, an end time, the roles and
// departments chosen) and a project token issued to it. A share never grants more than
// the sharer has, a share user cannot share again, and its token ends with the share.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/auth/settings.h"
#include "lib/crypto/settings.h"
#include "lib/json/json.h"
#include "lib/util/time_value.h"

namespace db {
class Client;
}
namespace redisdb {
class Client;
}
namespace cache {
class ChangeNotices;
}
namespace user::store {
class Reads;
}
namespace permission::logic {
class LoginContexts;
}
namespace setting::store {
class SettingRows;
}
namespace dashboard::store {
class Reads;
}
namespace oplog::logic {
class Writer;
}
namespace frame::ports {
class UserCache;
}  // namespace frame::ports

namespace login::share {

// A project token of the share user: {"accessToken", "tokenType", "expiresAt", "userId",
// "isAdmin"}, living the project's login duration but no longer than `at_most` seconds.
using IssueToken = std::function<json::object(const ctx::Context& c, const std::string& project,
                                              const std::string& user_id, int64_t at_most)>;

// Tokens through an authority of the project's login duration (`jwt`'s own lifetime when
// the settings set none), capped at `at_most`.
IssueToken ProjectTokens(std::shared_ptr<redisdb::Client> redis, std::shared_ptr<const setting::store::SettingRows> project_settings,
                         settings::JWTAuth jwt, std::string root_user, util::timex::Clock clock);

struct Deps {
  std::shared_ptr<db::Client> db;
  std::shared_ptr<const user::store::Reads> users;
  std::shared_ptr<frame::ports::UserCache> user_cache;  // may be null: nothing to drop
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<cache::ChangeNotices> notices;  // may be null: announced over Redis only
  std::shared_ptr<const permission::logic::LoginContexts> contexts;
  std::shared_ptr<const dashboard::store::Reads> dashboards;
  std::shared_ptr<const oplog::logic::Writer> log;  // may be null: no share log
  IssueToken issue;
  std::string root_user;
  settings::PasswordHash password_cost;
  util::timex::Clock clock = util::timex::SystemNow;
};

class Shares {
 public:
  explicit Shares(Deps deps);

  // Shares the dashboard: with "shareUserType" "new" a share user and its token, else the
  // empty token. The share log names the share user (or the caller) either way.
  // Codes: errors::codes::kBadRequest (a member of the wrong kind), errors::codes::kNotFound (no
  // such dashboard), user::codes::kBlankDeptModelID, errors::codes::kWriteFailed (the user not
  // stored), codes::kShareUserNameWrong, errors::codes::kTokenNotIssued, then those of the
  // permission context's GetUserInfo and GetUserInfoInit.
  json::object ShareDashboardByID(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                                  const std::string& dashboard_id, const std::string& caller_id,
                                  json::object request) const;
  // Shares a record: the same without a log; the record id is not used.
  // Codes: errors::codes::kBadRequest, user::codes::kBlankDeptModelID, errors::codes::kWriteFailed,
  // codes::kShareUserNameWrong, then those of the permission context's GetUserInfo; a token not
  // issued is a plain 400.
  json::object ShareByID(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                         const std::string& record_id, const std::string& caller_id, json::object request) const;

  // The refusal of a share user acting as a full user (sharing again, creating users or
  // application users): 401 "无访问权限". Read failures throw.
  void RefuseShareCaller(const ctx::Context& c, const std::string& project, const std::string& caller_id) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace login::share
