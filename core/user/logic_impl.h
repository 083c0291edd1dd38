// The user logic: project registration, user reads for callers, creation, deletion and
// the own-password change, with their operation logs. It reads and writes only through
// the user store. Only the user domain includes it; others use core/user/logic.h and face/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/user/reads.h"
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
}
namespace oplog::logic {
class Writer;
}
namespace setting::logic {
class Setting;
}

namespace background {
class Executor;
}

namespace user::logic {
// The interfaces the logic takes from other domains (core/user/logic.h and face/).
class LoginVerifier;
class PhoneLookups;
class TenantSettings;
class UserCache;
}  // namespace user::logic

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
  std::shared_ptr<const auth::Auther> tokens;
  std::shared_ptr<redisdb::Client> redis;
  // Announces each committed change of a user (kind "user") to every instance's caches.
  cache::ChangeAnnouncer changes;
  std::shared_ptr<const oplog::logic::Writer> log;  // may be null: no operation logs
  std::shared_ptr<const setting::logic::Setting> project_settings;
  std::shared_ptr<const TenantSettings> tenant;         // null outside a multi-project deployment
  std::shared_ptr<UserCache> cache;                     // may be null
  // Retries the cache and login drops after a committed write; may be null: a failed one
  // is only logged.
  std::shared_ptr<background::Executor> background;
  std::shared_ptr<const entity::CredentialKey> credential_key;  // app secrets
  // Null: an ordinary caller sees only the own user.
  std::shared_ptr<const Visibility> visibility;
  // Null without the messaging accounts: a write that needs a lookup is refused.
  std::shared_ptr<const PhoneLookups> phones;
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

class RegistrationCounts;

class User {
 public:
  User(Settings settings, Deps deps);

  // Refuses a registration of the project before anything is made: 401 for a project other
  // than "default" unless the token is of the root user of "default" or of an application
  // of it acting for the service, or registration is open (the token error without a
  // token, "无访问权限" with one); 400 / 100030001 for a new project id the naming rules
  // refuse (lib/naming/project_ids.h), the reason in the message; 429 "请求过于频繁"
  // past the registrations an address may make in an hour, unless the token is trusted.
  void AdmitRegistration(const ctx::Context& c, const std::string& project, const Registrant& who);
  // The projects the database holds, "default" always among them. Read failures throw.
  std::vector<std::string> ExistingProjects() const;

  // Creates the project's tables and seeds a fresh project with its administrator; 400 /
  // 120190012 "包含用户数据" once it has a user, 400 / 120190005 without a password.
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
  // (400 / 120190023, field "examineFlag").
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
                         const json::object& doc, const LoginVerifier* counted = nullptr,
                         const std::vector<std::string>& access_path = {});

  // The filter rewrites of a user query: "rolesId", "departmentId" and a department-type
  // table's id + "Id" (a text or an operator document of lists) become id conditions, custom
  // keys move below "custom", relation paths join their rows; 400 / 120060004 when links
  // cannot be read.
  QueryRewrite RewriteQuery(const ctx::Context& c, const std::string& project, db::QueryOption option,
                            const std::optional<json::object>& expand) const;
  // Whether the user is an application user of the project that acts for the service
  // (entity::ActsForService).
  bool ActsForService(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // Whether the caller is the root user or an administrator of the project.
  bool IsAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const;

 private:
  struct PasswordChange {
    std::string stored;                   // the new password in its stored form
    std::optional<std::string> history;   // "oldPwdList" as written, under noRepeatPwd
    std::optional<std::string> deadline;  // "pwdTimeouttime" as written
  };
  // The department links a document names and whether they are to be rebuilt.
  struct DeptLinks {
    std::vector<entity::Row> links;
    std::vector<json::object> tables;  // the department-type tables
    std::vector<std::string> named;    // those the document has a key for
    bool changed = false;
  };

  // Refuses (401) a write of user `id` (empty: a new user) that the caller may not make:
  // see logic_rights.cc. An own password change without the right "old_password" fails
  // with the own-password error.
  void CheckWriteRights(const ctx::Context& c, const std::string& project, const Caller& caller,
                        const std::string& id, const json::object& doc) const;
  // Whether the document's "isSuper" gives a new user the flag or changes a stored one's.
  bool ChangesSuperFlag(const ctx::Context& c, const std::string& project, const std::string& id,
                        const json::object& doc) const;
  // Whether the document links the user to a super-administrator role it does not hold yet.
  bool LinksSuperRole(const ctx::Context& c, const std::string& project, const std::string& id,
                      const json::object& doc) const;

  // The checks and the write of a password change ("password" and "password2"), its
  // log, and the drops of cache and login entry.
  PasswordChange ChangePassword(const ctx::Context& c, const std::string& project, const Caller& caller,
                                const std::string& id, const entity::Row& stored, const json::object& doc,
                                bool first_login_done);
  // The validity end and the password deadline of a changed document.
  void ApplyDates(json::object& doc, const json::object& stored_doc, const entity::Row& stored) const;
  // The company directories' ids ("dduserid", "wechateeuserid") of a document bound to
  // them, looked up by its phone (else the stored one) unless already stored; a failed
  // lookup is 400/120190008 (DingTalk) or 120190020 (WeChat Work) around its cause.
  void BindPhoneIds(const ctx::Context& c, const std::string& project, json::object& doc,
                    const json::object& stored_doc) const;
  // `null_clears`: a department-type key sent as null empties that table's links.
  DeptLinks DeriveDeptLinks(const ctx::Context& c, const std::string& project, const std::string& id,
                            json::object& doc, bool null_clears) const;
  // Adds the user to (or removes it from) the "users" lists of the table's records.
  void EditMemberLists(const ctx::Context& c, const std::string& project, const std::string& table,
                       const std::vector<std::string>& record_ids, const std::string& user_id, bool add) const;
  // Brings the member lists of the tables a document named in line with its links.
  void SyncMemberLists(const ctx::Context& c, const std::string& project, const std::string& user_id,
                       const DeptLinks& now, const std::vector<entity::Row>& before) const;
  // The approval step of an update: true when the call ends with it; notices throw.
  bool Decide(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              const std::string& decision, const entity::Row& stored, const json::object& d,
              const json::object& snapshot, const json::object& expand);
  // Moves the custom values the document carries into its "custom" over `kept`, checked.
  void ApplyCustom(const ctx::Context& c, const std::string& project, const json::object& expand,
                   json::object& doc, json::object kept, const std::string& id) const;
  // The stored user as a change log's old content, custom values at the top level.
  json::object OldContent(const ctx::Context& c, const std::string& project, const std::string& id,
                          const std::optional<json::object>& expand) const;
  // The user row, its links and its member-list entries, in one transaction.
  void RemoveUser(const ctx::Context& c, const std::string& project, const std::string& id);
  // A password value in the stored form of the user's type: an app secret encrypted,
  // any other hashed (an encoded hash kept).
  std::string StoredSecret(std::string_view type, const std::string& value) const;
  void DropCache(const ctx::Context& c, const std::string& project, const std::string& id) const;
  void DropLogin(const std::string& project, const std::string& id) const;
  // The settings' userExpand object, absent when the settings have none.
  std::optional<json::object> ReadUserExpand(const ctx::Context& c, const std::string& project) const;

  void RegisterAdminTx(const ctx::Context& c, const std::string& project, entity::Row admin);
  // Whether the token, which must verify (else its error), is of the root user of
  // "default" or of an application of "default" acting for the service.
  bool SpeaksForService(const ctx::Context& c, const std::string& token) const;

  void WriteLoginLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                     const std::string& message, const std::string& type, const std::string& user_id,
                     const std::string& user_name, const json::object& content);
  void WriteUserLog(const ctx::Context& c, const std::string& project, const Caller& caller,
                    const std::string& message, const std::string& type, const std::string& user_id,
                    const json::value& content, const json::value* old_content);
  std::string AppSecret(std::string secret) const;
  // The settings' userExpand object, or an empty one.
  json::object UserExpand(const ctx::Context& c, const std::string& project) const;
  // Adds the user to the member lists of the department-type records it is linked to.
  void AddToMemberLists(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const std::vector<entity::Row>& dept_links);
  // Removes the user from the member lists of every department-type record.
  void RemoveFromMemberLists(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                             const std::string& user_id);
  json::object Strip(json::object doc, bool show_app_secret) const;
  // The users an ordinary caller may see (the caller alone without the permissions).
  std::vector<std::string> Visible(const ctx::Context& c, const std::string& project,
                                   const std::string& user_id) const;

  Settings settings_;
  Deps deps_;
  std::shared_ptr<RegistrationCounts> registrations_;
};

}  // namespace user::logic
