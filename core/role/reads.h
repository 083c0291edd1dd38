// The role reads other domains' stores call: the administrator check over the caller's
// own client.
#pragma once

#include <string>

#include "lib/context/context.h"

namespace db {
class Client;
}

namespace role::store {

// Whether the user is an administrator of the project: the user row's "isSuper" flag, or
// a link to the role named "超级管理员" (disabled or not). A user id without a row still
// counts through its links. Read failures throw; a project without "user" fails with the
// read-by-id error, missing link or role tables read as no role.
bool AdminRoleCheck(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id);

}  // namespace role::store
