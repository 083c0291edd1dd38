// Whether a user logged in as an application and still is one: its login result in
// "<project>/login" has `isApp` true and its row is an enabled application user that the
// root user made (a deleted or disabled application's tokens no longer speak for the
// service, nor ever do those of an application an administrator made). Used by the token
// check to trust "Request-Type: service".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/auth/login_limit_store.h"

namespace db {
class Client;
}

namespace auth {

std::function<bool(const std::string& project, const std::string& user)> AppUserLookup(
    std::shared_ptr<const store::LoginLimit> limits, std::shared_ptr<db::Client> db, std::string root_user);

}  // namespace auth
