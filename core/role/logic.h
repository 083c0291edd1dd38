// Roles as the other domains use them: the administrator check that every permission-
// filtered operation asks first, the role insert of project registration, and the merge
// of a user's role permissions with their blacklists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db
namespace user::store {
class Reads;
}

namespace role::logic {

class Role {
 public:
  virtual ~Role() = default;
  // {"data": whether the user is an administrator of the project}; read failures throw.
  virtual json::object AdminRoleCheck(const ctx::Context& c, const std::string& project,
                                      const std::string& user_id) const = 0;
};

// The administrator check alone, over the client (the roles module offers the full logic).
std::shared_ptr<Role> NewRole(std::shared_ptr<db::Client> db);

// One role as the acting user may see it: the root user and administrators see every
// role, others only their own; {} for a role outside that scope or none with the id.
class RoleReads {
 public:
  virtual ~RoleReads() = default;
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                           const std::string& id) const = 0;
};

// The administrator check over the caller's own client: the user's "isSuper" flag, or a
// link to the role named "超级管理员". Read failures throw.
bool AdminRoleCheck(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id);
// The same check over a user row read with its roles (related "roles", as
// user::store::Reads::Get reads it), for a caller whose row is read already.
bool AdminRoleCheck(const entity::Row& user);

// Whether the user is the root user (`root_user`, when not empty) or an administrator by
// the check of `roles`; an empty user is neither. Read failures throw.
bool RootOrAdministrator(const Role& roles, const ctx::Context& c, const std::string& project,
                         const std::string& user_id, const std::string& root_user);

// Whether a caller may write the shared configuration (settings, system variables,
// configuration collections, sites) and change in-site messages.
using CallerCheck = std::function<bool(const ctx::Context&, const std::string& project, const std::string& user_id)>;

// The root user, an administrator, or an application user (read through `users`; none
// when it is null). An empty caller is none of them. Read failures throw.
CallerCheck PrivilegedCaller(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users,
                             std::string root_user);

// Inserts a role row (given a new id when it has none) and its "user_role" link rows
// through the caller's transaction; no role is 400/120050015, other failures pass.
void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* role,
                const std::vector<entity::Row>& links);

struct PermissionList {
  // Every permission of the user's ordinary roles and of the user's own list, each once,
  // in the order first met.
  std::vector<std::string> permissions;
  // The entries that every blacklist role of the user names (counted since the last
  // ordinary role that names them).
  std::vector<std::string> blacklisted;
};

// The permission lists of a user row read with its roles (related "roles"), in the order
// of the user's roles. The client is not consulted. A role or user list that is not a
// list of texts throws.
PermissionList GetPermissionList(const ctx::Context& c, const std::string& project, db::Client* db,
                                 const entity::Row& user);

}  // namespace role::logic

namespace role::logic {

// The role list and the partial role update as the model writes use them, to rewrite or
// drop the permission entries that name a model. The roles domain binds them.
class RoleEdits {
 public:
  virtual ~RoleEdits() = default;
  // The roles matching the query, as the acting user may see them (the root user sees
  // every role); answers the total.
  virtual int64_t Query(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                        db::QueryOption query, std::vector<json::object>* roles) const = 0;
  // Changes the keys of `doc` on the role; the role "超级管理员" cannot be changed (400 /
  // 120230001 "不允许修改超级管理员角色"); request type "service" writes no log.
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                      const std::string& request_type, const std::string& role_id, const std::string& acting_user,
                      const json::object& doc) = 0;
};

}  // namespace role::logic
