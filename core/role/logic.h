// Roles as most other domains use them: the administrator check that every permission-
// filtered operation asks first. What fewer callers use apart is in face/: who may write
// the shared configuration (caller_check.h), the role insert of project registration
// (role_insert.h), the merge of a user's role permissions with their blacklists
// (permission_list.h), the role edits of the model writes (role_edits.h) and the scoped
// role read of the data acquisition (role_reads.h).
#pragma once

#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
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

}  // namespace role::logic

