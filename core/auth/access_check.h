// The caller kinds of the routes and gRPC operations, decided from the token: its
// project must be the request's, the root user is every kind, an administrator is the
// root user or a user the role check names, a service identity the root user or an
// enabled application user of the project that the root user made.
#pragma once

#include <memory>
#include <string>

#include "core/frame/module/access.h"

namespace auth {
class Auther;
}
namespace db {
class Client;
}

namespace auth {

struct AccessDeps {
  std::shared_ptr<const Auther> tokens;
  std::string root_user;
  std::shared_ptr<db::Client> db;  // the user rows and role links of the projects
};

std::shared_ptr<const frame::AccessCheck> NewAccessCheck(AccessDeps deps);

// Whether the user is an application user of the project that may act as the service:
// its row exists and entity::ActsForService holds (enabled, made by the root user). Read
// failures other than a missing row throw.
bool ActsForService(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id,
                    const std::string& root_user);

}  // namespace auth
