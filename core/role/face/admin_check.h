// The administrator check over a user row read with its roles, and over a caller's own
// client for a caller built without the graph; the domains' modules take
// role::store::AdminCheck from the graph (core/role/reads.h).
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace role::logic {

// The administrator check over the caller's own client: the user's "isSuper" flag, or a
// link to the role named "超级管理员". Read failures throw.
bool AdminRoleCheck(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id);
// The same check over a user row read with its roles (related "roles", as
// user::store::Reads::Get reads it), for a caller whose row is read already.
bool AdminRoleCheck(const entity::Row& user);

}  // namespace role::logic
