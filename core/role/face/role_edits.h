// The role list and the partial role update of the model writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace role::logic {

// The role list and the partial role update as the model writes use them, to rewrite or
// drop the permission entries that name a model. The roles domain binds them.
class RoleEdits {
 public:
  virtual ~RoleEdits() = default;
  // The roles matching the query, as the acting user may see them (the root user sees
  // every role); answers the total.
  // Codes: 400 for a filter form the rewrites refuse or a key that names no column of "role";
  // frame::codes::kDeptUsersUnread (the links a "usersId" condition reads),
  // frame::codes::kRoleLinksUnread and frame::codes::kUsersUnread (a "users" projection).
  virtual int64_t Query(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                        db::QueryOption query, std::vector<json::object>* roles) const = 0;
  // Changes the keys of `doc` on the role; the role "超级管理员" cannot be changed (400 /
  // codes::kRootRoleChange "不允许修改超级管理员角色"); request type "service" writes no log.
  // Codes: 401 (errors::ErrNoPerm) for a caller who is neither the root user nor an
  // administrator, unless the request type is "service"; errors::codes::kNotFound (no such role),
  // codes::kRootRoleChange, errors::codes::kBlankName and errors::codes::kNameTaken (a name given),
  // errors::codes::kWriteFailed (the write, or a listed member without an id).
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                      const std::string& request_type, const std::string& role_id, const std::string& acting_user,
                      const json::object& doc) = 0;
};

}  // namespace role::logic
