// The administrator check over a user row read with its roles; the domains' modules take
// role::store::AdminCheck from the graph (core/role/reads.h), which also has the check over
// a caller's own client for callers built without the graph.
#pragma once

#include "lib/entity/row.h"

namespace role::logic {

// The user's "isSuper" flag, or a link to the role named "超级管理员", over a user row read
// with its roles (related "roles", as user::store::Reads::Get reads it).
bool AdminRoleCheck(const entity::Row& user);

}  // namespace role::logic
