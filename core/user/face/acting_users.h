// The acting user of a request as the record road reads him on every write: his row with
// its roles and departments (as store::Reads::Get reads it, secrets dropped) and whether he
// is an administrator. The user module offers it over a per-project process cache that
// change notices keep true (kind "user"): every writer of users, user links, roles and
// departments announces after its commit, one user's id for a change of his own row or
// links, no id for a change that can touch many (a role, a department). Without the
// notices every call reads the store.
#pragma once

#include <memory>
#include <string_view>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace user::face {

struct ActingUser {
  entity::Row row;     // "id" empty: no such user
  bool admin = false;  // the "isSuper" flag or the administrators' role
};

class ActingUsers {
 public:
  virtual ~ActingUsers() = default;
  // Read failures throw; nothing is kept of them.
  // Codes: frame::codes::kDeptLinksUnread, frame::codes::kRoleLinksUnread (the links' reads).
  virtual std::shared_ptr<const ActingUser> Get(const ctx::Context& c, std::string_view project,
                                                std::string_view id) const = 0;
};

}  // namespace user::face
