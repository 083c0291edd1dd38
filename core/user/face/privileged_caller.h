// The privileged-caller check the user store's module offers to the graph
// (frame::PrivilegedCallers): the root user, an administrator, or an application user that
// acts for the service.
#pragma once

#include <memory>
#include <string>

#include "core/frame/module/caller_check.h"

namespace db {
class Client;
}
namespace user::store {
class Reads;
}

namespace user::logic {

// The root user, an administrator (role::logic::AdminRoleCheck over `db`), or an
// application user that acts for the service (entity::ActsForService, read through
// `users`; none when it is null). An empty caller is none of them. Read failures throw.
frame::CallerCheck PrivilegedCaller(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users,
                                  std::string root_user);

}  // namespace user::logic
