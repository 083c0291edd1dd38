// The login logic: captchas, the credential test with its failure counts and locks, the
// login itself (token, simultaneous-login limits, permission context, console rights,
// inactivity deadlines, the stored login result, login log and flows), token refresh,
// logout, application and tenant tokens, and the signed-in user's own profile. Only the
// login domain includes it: other domains reach the login through the interface of
// core/frame/ports/login_verifier.h it implements (`LoginVerifier`).
//
// Failure counts, captcha duties and captcha answers live in Redis (login::store), so
// every instance sees the same locks and a restart keeps them.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/frame/module/projects.h"
#include "core/login/lock_settings.h"
#include "core/login/store/store.h"
#include "lib/auth/settings.h"
#include "lib/context/context.h"
#include "lib/crypto/settings.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"
#include "lib/util/time_value.h"
#include "lib/json/fields.h"

namespace auth {
class Auther;
}
namespace auth::store {
class LoginLimit;
}
namespace db {
class Client;
}
namespace redisdb {
class Client;
}
namespace entity {
class CredentialKey;
}
namespace user::store {
class Reads;
class LoginRows;
}  // namespace user::store
namespace setting::store {
class SettingRows;
}
namespace permission::logic {
class LoginContexts;
}
namespace oplog::logic {
class Writer;
}
namespace background {
class Executor;
}
namespace dashboard::store {
class Reads;
}
namespace flow::logic {
class Triggers;
}
namespace frame::ports {
class UserCache;
}  // namespace frame::ports

namespace login::logic {

// A context in which each project's settings document is read once, however many steps
// of the request ask for it (a login's password check and then its session).
ctx::Context ReadsSettingsOnce(const ctx::Context& c);

struct Settings {
  std::string root_user;  // Root.UserName
  settings::JWTAuth jwt;  // the lifetime `Expired` of the limit entries and new authorities
  settings::PasswordHash password_cost;
  settings::LoginLock lock;  // where a project's settings set no failure count
};

struct Deps {
  std::shared_ptr<const user::store::Reads> users;
  std::shared_ptr<const user::store::LoginRows> user_rows;
  std::shared_ptr<frame::ports::UserCache> user_cache;  // may be null: nothing to drop (tests)
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<const auth::store::LoginLimit> limits;  // the simultaneous-login limits
  std::shared_ptr<const auth::Auther> tokens;  // the start-up authority: parse and blacklist
  std::shared_ptr<const setting::store::SettingRows> settings;
  std::shared_ptr<const permission::logic::LoginContexts> table_data;
  std::shared_ptr<const oplog::logic::Writer> log;            // may be null: no login logs
  std::shared_ptr<background::Executor> background;           // the login flows; null: run inline
  std::shared_ptr<const dashboard::store::Reads> dashboards;  // may be null: no login page read
  std::shared_ptr<const flow::logic::Triggers> flows;         // may be null: no login flows
  std::shared_ptr<const frame::Projects> projects;
  std::shared_ptr<const entity::CredentialKey> credential_key;  // app secrets; may be null
  util::timex::Clock clock = util::timex::SystemNow;
  // The wait of a credential test while its account is under attack; null: the thread
  // sleeps (tests record it instead).
  std::function<void(std::chrono::milliseconds)> pause;
};

// Where a login comes from.
struct Client {
  std::string address;     // the frame's client address: the key of counts and duties
  std::string remote_addr; // the address written into logs
  std::string user_agent;
  std::string fingerprint;
  std::vector<std::string> access_path;  // "X-Access-Path" values in order
  std::string request_type = "user";     // "service" only for a verified service caller
  bool captcha_answered = false;         // set by the login once the captcha was right
};

// {"accessToken", "tokenType", "expiresAt", "userId", "isAdmin"}.
struct LoginTokenInfo {
  std::string access_token, token_type;
  int64_t expires_at = 0;
  std::string user_id;
  bool is_admin = false;

  json::object ToJSON() const;
  std::string Authorization() const { return token_type + " " + access_token; }
};


class Auth {
 public:
  Auth(Settings settings, Deps deps);
  ~Auth();

  // --- captcha and credentials ---
  // A captcha for the cookie's key (a valid one is kept, anything else replaced): the
  // key to set as cookie (empty when kept) and {"data": "data:image/png;base64,..."}.
  struct Captcha {
    std::string new_key;
    json::object answer;
  };
  Captcha GenerateCaptcha(const std::string& cookie_key) const;
  // True when the body answered a captcha.
  // Codes: codes::kNoCaptcha (none answered where one is due), codes::kNoCaptchaCookie,
  // codes::kWrongCaptcha.
  bool VerifyCaptcha(const std::string& project, const std::string& captcha_key, const Client& client,
                     const json::object& body) const;
  // The user of the body's "username" and "password", with its roles and departments; throws the
  // refusal. For login::codes::kPasswordReused (a password of the history) the user is also put
  // into `refused`, for the login log to name.
  // Codes: codes::kNoUserName, codes::kNoPassword, codes::kNoSuchUser; codes::kAccountLocked,
  // codes::kNoCaptcha (an account under attack, no captcha answered), codes::kWrongPassword or
  // codes::kWrongPasswordCounted (a project count: the tries left); codes::kPasswordReused,
  // codes::kUserDisabled, codes::kUserDeactivated, codes::kUserDormant,
  // codes::kUserAwaitingApproval, codes::kRoleDisabled; frame::codes::kDeptLinksUnread,
  // frame::codes::kRoleLinksUnread (the user's links).
  entity::Row Verify(const ctx::Context& c, const std::string& project, const Client& client,
                     const json::object& body, entity::Row* refused = nullptr) const;
  // Whether `typed` is the password of the stored user row, counted as a login from
  // `address` on the console of `access_path`. A wrong one counts as a failed login; while
  // the account is locked there throws.
  // Codes: codes::kAccountLocked (locked before, or by this failure).
  bool CheckPassword(const ctx::Context& c, const std::string& project, const entity::Row& user,
                     const std::vector<std::string>& access_path, const std::string& typed,
                     const std::string& address) const;

  // --- login ---
  // The whole login of POST "/core/auth/login": the captcha of `captcha_key` (not for a
  // service caller), the credentials, then the session; a refusal at any step writes its
  // "登录失败" log and is thrown.
  // Codes: those of VerifyCaptcha, Verify and Login.
  json::object LogIn(const ctx::Context& c, const std::string& project, const Client& client,
                     const std::string& captcha_key, const json::object& body) const;
  // The session of a verified user.
  // Codes: errors::codes::kTokenNotIssued, codes::kTooManySessions, codes::kConsoleDenied,
  // codes::kFrontDenied, then those of the permission context's GetUserInfoInit.
  json::object Login(const ctx::Context& c, const std::string& project, const Client& client,
                     const entity::Row& user) const;
  void WriteLoginLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                     const std::string& type, const std::string& user_id, const std::string& user_name,
                     const std::string& detail, const std::map<std::string, std::set<std::string>>& departments) const;

  // --- tokens --- A new project token for the presented one's user; the presented one is
  // blacklisted. Only "project" tokens of the request's project are refreshed (401 /
  // errors::codes::kTokenInvalid).
  // Codes: errors::codes::kTokenInvalid (another kind or project, blacklisted),
  // errors::codes::kTokenUnverified, errors::codes::kTokenStateUnread; for a share user,
  // frame::codes::kBadTimeText and permission::codes::kAccountExpired (423, the share ended);
  // errors::codes::kTokenNotIssued.
  LoginTokenInfo RefreshToken(const ctx::Context& c, const std::string& project, const std::string& token,
                              const Client& client) const;
  // The application user of the key and secret; wrong secrets count as wrong passwords of
  // the application from `address`.
  // Codes: codes::kNoSuchUser, codes::kBadAppPassword (no application user, a wrong secret),
  // codes::kAccountLocked, codes::kUserDisabled, codes::kRoleDisabled.
  entity::Row VerifyApp(const ctx::Context& c, const std::string& project, const std::string& key,
                        const std::string& secret, const std::string& address) const;
  // Codes: errors::codes::kTokenNotIssued, codes::kTooManySessions, then those of the permission
  // context's GetUserInfoInit.
  json::object LoginApp(const ctx::Context& c, const std::string& project, const Client& client,
                        const entity::Row& user) const;
  // The token exchange of gRPC; `address` is the call's peer, empty for a call made in
  // process (all of which count as one client).
  // Codes: those of VerifyApp and LoginApp.
  json::object GetToken(const ctx::Context& c, const std::string& project, const std::string& app_key,
                        const std::string& app_secret, const std::string& address) const;
  // The root user's login result for a tenant token of a project with single sign-on.
  // Codes: errors::codes::kTokenInvalid (no tenant token), errors::codes::kTokenUnverified,
  // errors::codes::kTokenStateUnread, codes::kNoPasswordlessLogin (401), codes::kNoSuchUser (no
  // root user), then those of Login.
  json::object GetProjectTokenFromVsk(const ctx::Context& c, const std::string& project,
                                      const std::string& remote_addr, const std::string& portal_token) const;
  // The service token the token upkeep keeps for the project.
  // Codes: codes::kAuthTokenUnread, codes::kAuthTokenUnparsed.
  LoginTokenInfo ProjectToken(const std::string& project) const;

  // --- logout ---
  // Blacklists the token, frees the user's role-limit entries and writes "用户登出".
  // Codes: errors::codes::kTokenInvalid, errors::codes::kTokenUnverified,
  // errors::codes::kTokenStateUnread (the token's read).
  void Logout(const ctx::Context& c, const std::string& project, const std::string& token,
              const std::string& remote_addr) const;
  void LoginOut(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                const std::string& user_id) const;

  // --- the own profile ---
  // The number of users of the project.
  int64_t UserCount(const ctx::Context& c, const std::string& project) const;
  // Codes: those of the permission context's GetCurrentUserInfo.
  json::object GetCurrentUserInfo(const ctx::Context& c, const std::string& project,
                                  const std::string& user_id) const;
  // Codes: codes::kNoMenuEditRight, codes::kNoMenuAddRight, codes::kNoMenuDeleteRight (a
  // "mainmenu" beyond the caller's rights), codes::kNothingToChange, errors::codes::kBlankName
  // and errors::codes::kNameTaken (field "username"), permission::codes::kLoginCacheUnread, then
  // those of the permission context's GetUserInfo.
  json::object ModifyCurrentUserInfo(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                     const json::object& request) const;

  // --- before signing in ---
  // The dashboards the project's settings name for the login page (login_dashboard.h).
  json::object LoginDashboard(const ctx::Context& c, const std::string& project) const;

  const auth::Auther& tokens() const;

  // What the operations share (logic_impl.h).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace login::logic
