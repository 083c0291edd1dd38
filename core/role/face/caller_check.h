// Who may write the shared configuration, as the modules of those domains build it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/context/context.h"

namespace db {
class Client;
}
namespace user::store {
class Reads;
}

namespace role::logic {

// Whether a caller may write the shared configuration (settings, system variables,
// configuration collections, sites) and change in-site messages.
using CallerCheck = std::function<bool(const ctx::Context&, const std::string& project, const std::string& user_id)>;

// The root user, an administrator, or an application user that acts for the service
// (entity::ActsForService, read through `users`; none
// when it is null). An empty caller is none of them. Read failures throw.
CallerCheck PrivilegedCaller(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users,
                             std::string root_user);

}  // namespace role::logic
