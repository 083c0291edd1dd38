// The merge of a user's role permissions with the blacklists of his roles, for his login context.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace role::logic {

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
