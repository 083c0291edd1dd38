// Roles as the domains that hold the roles module's logic use them: the administrator check
// that every permission-filtered operation asks first. What fewer callers use apart is in
// face/: the same check over a caller's own client or user row (admin_check.h), the role
// insert of project registration (role_insert.h), the merge of a user's role permissions with their blacklists
// (permission_list.h), the role edits of the model writes (role_edits.h) and the scoped
// role read of the data acquisition (role_reads.h).
#pragma once

#include <memory>
#include <string>

#include "lib/context/context.h"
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

// Whether the user is the root user (`root_user`, when not empty) or an administrator by
// the check of `roles`; an empty user is neither. Read failures throw.
bool RootOrAdministrator(const Role& roles, const ctx::Context& c, const std::string& project,
                         const std::string& user_id, const std::string& root_user);

}  // namespace role::logic

