// The user logic: project registration, user reads for callers, creation, deletion and
// the own-password change, with their operation logs, and the types its pieces share. It
// reads and writes only through the user store. Only the user domain includes it; others
// use core/user/reads.h and face/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cache/change_notices.h"
#include "lib/context/context.h"
#include "lib/crypto/settings.h"
#include "lib/db/query_option.h"
#include "lib/entity/credential.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class SimpleClient;
}
namespace auth {
class Auther;
}
namespace redisdb {
class Client;
}

namespace user::store {
class User;
struct UserDocs;  // core/user/reads.h
}
namespace oplog::logic {
class Writer;
}
namespace setting::store {
class SettingRows;
}

namespace role::store {
class AdminCheck;
}
namespace background {
class Executor;
}

namespace user::logic {
// The tenant service's settings (face/tenant_settings.h); the other domains' interfaces the
// logic takes are the frame's (core/frame/ports/).
class TenantSettings;
}  // namespace user::logic
namespace frame::ports {
class LoginVerifier;
class PhoneLookups;
class UserCache;
}  // namespace frame::ports

namespace user::logic {

// The users a caller who is neither the root user nor an administrator may see: those the
// records of the caller's record filters name, those of the caller's departments, and the
// caller.
class Visibility {
 public:
  virtual ~Visibility() = default;
  virtual std::vector<std::string> VisibleUsers(const ctx::Context& c, const std::string& project,
                                                const std::string& user_id) const = 0;
};

struct Settings {
  std::string root_user;         // Root.UserName
  std::string app_key, app_secret;  // API.AK / API.SK: the built-in application user's
  std::string warning_kinds;     // Warningkind: a JSON list replacing the built-in kinds
  bool multi_project = false;    // MultiProject: projects managed by the tenant service
  settings::PasswordHash password_cost;
  // Who registers a project other than "default", how often, and the names of the file
  // server a new project id must not take.
  struct Registration {
    bool open = false;      // App.Projects.OpenRegistration: anyone may
    int64_t per_hour = 10;  // App.Projects.RegistrationsPerHour per client address; 0: no limit
    std::string file_server;                     // FileServer: its top folders are taken
    std::vector<std::string> reserved_folders{};  // the file server's own trees
  } registration{};
};

struct Deps {
  std::shared_ptr<store::User> store;
  std::shared_ptr<const role::store::AdminCheck> admins;  // the role store's administrator check
  std::shared_ptr<const auth::Auther> tokens;
  std::shared_ptr<redisdb::Client> redis;
  // Announces each committed change of a user (kind "user") to every instance's caches.
  cache::ChangeAnnouncer changes;
  std::shared_ptr<const oplog::logic::Writer> log;  // may be null: no operation logs
  std::shared_ptr<const setting::store::SettingRows> project_settings;
  std::shared_ptr<const TenantSettings> tenant;         // null outside a multi-project deployment
  std::shared_ptr<frame::ports::UserCache> cache;       // may be null
  // Retries the cache and login drops after a committed write; may be null: a failed one
  // is only logged.
  std::shared_ptr<background::Executor> background;
  std::shared_ptr<const entity::CredentialKey> credential_key;  // app secrets
  // Null: an ordinary caller sees only the own user.
  std::shared_ptr<const Visibility> visibility;
  // Null without the messaging accounts: a write that needs a lookup is refused.
  std::shared_ptr<const frame::ports::PhoneLookups> phones;
};

// Who calls and from where.
struct Caller {
  std::string user_id{};
  std::string remote_addr{};
  std::string request_type = "user";  // "service" skips the change logs
};

// A user query with its conditions rewritten for the store, and the custom keys it
// projects (answered at the top level).
struct QueryRewrite {
  db::QueryOption option;
  std::vector<std::string> custom_projected;
  std::vector<std::string> dept_tables;  // the ids of the department-type tables it read
};

// Who asks for a registration: the "Authorization" token as sent (empty for none) and the
// client's address.
struct Registrant {
  std::string token;
  std::string address;
};

struct Registered {
  json::object login;  // the ten keys of a login result
  std::string token;   // token type, a blank, the access token
};

// The user logic as its fronts call it: a composed face over the pieces, one per concern,
// each a file pair named by its noun; its former private members keep their names there:
// read/rights.h (who may read and write what), read/query.h (reads and query rewrites),
// read/visibility.h (the users an ordinary caller sees), write/admission.h and
// write/registration.h (who registers a project, and the registration), write/rules.h (the
// rules the writes share), write/writes.h (create, update, replace, delete, own password)
// and write/change_log.h (their operation logs).
class User {
 public:
  User(Settings settings, Deps deps);
  ~User();
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  // Refuses a registration of the project before anything is made: 401 for a project other than
  // "default" unless the token is of the root user of "default" or of an application of it acting
  // for the service, or registration is open (the token error without a token, "无访问权限" with one);
  // 400 / errors::codes::kDatabaseFailed for a new project id the naming rules refuse
  // (lib/naming/project_ids.h), the reason in the message; 429 "请求过于频繁" past the registrations an
  // address may make in an hour, unless the token is trusted.
  void AdmitRegistration(const ctx::Context& c, const std::string& project, const Registrant& who);
  // The projects the database holds, "default" always among them. Read failures throw.
  std::vector<std::string> ExistingProjects() const;

  // Creates the project's tables and seeds a fresh project with its administrator; 400 /
  // user::codes::kHoldsUsers "包含用户数据" once it has a user, 400 / user::codes::kBlankPassword without
  // a password.
  Registered RegisterAdmin(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                           json::object admin);

  // The user as a document for the HTTP and gRPC fronts: without "oldPwdList", and with
  // "password" only for an application user when the caller may see app secrets.
  json::object GetV2(const ctx::Context& c, const std::string& project, const Caller& caller,
                     const std::string& id) const;
  store::UserDocs QueryV2(const ctx::Context& c, const std::string& project, const Caller& caller,
                   db::QueryOption option) const;

  // Creates a user from its document; answers the new id.
  std::string Create(const ctx::Context& c, const std::string& project, const Caller& caller, json::object doc);
  // Changes the fields the document carries (dotted keys set paths, nulls clear columns);
  // a document with "password2" changes the password alone; "examineStatus" carries a
  // decision on a pending request. With approval on, an ordinary change is filed instead
  // (400 / user::codes::kChangeUnderReview, field "examineFlag").
  void Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              json::object doc);
  // Writes the user whole from the document, its links rebuilt; a document without a
  // password keeps the stored one with its history and deadline.
  void Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
               json::object doc);
  // Deletes a user, its links and its entries in department member lists.
  void Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id);
  // The caller's own password: "old_password", "new_password" (and "password2" when given).
  // With `counted`, every typed password is checked as a login of the account is, so the
  // route cannot serve as an uncounted guess of it.
  void ChangeOwnPassword(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const json::object& doc, const frame::ports::LoginVerifier* counted = nullptr,
                         const std::vector<std::string>& access_path = {});

  // The filter rewrites of a user query: "rolesId", "departmentId" and a department-type table's id
  // + "Id" (a text or an operator document of lists) become id conditions, custom keys move below
  // "custom", relation paths join their rows; 400 / frame::codes::kDeptUsersUnread when links
  // cannot be read.
  QueryRewrite RewriteQuery(const ctx::Context& c, const std::string& project, db::QueryOption option,
                            const std::optional<json::object>& expand) const;
  // Whether the user is an application user of the project that acts for the service
  // (entity::ActsForService).
  bool ActsForService(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // Whether the caller is the root user or an administrator of the project.
  bool IsAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const;

 private:
  struct Pieces;
  std::unique_ptr<Pieces> pieces_;
};

}  // namespace user::logic
