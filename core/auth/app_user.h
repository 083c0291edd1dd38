// Whether a user logged in as an application: its login result in "<project>/login"
// has `isApp` true. Used by the token check to trust "Request-Type: service".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/auth/login_limit_store.h"

namespace auth {

std::function<bool(const std::string& project, const std::string& user)> AppUserLookup(
    std::shared_ptr<const store::LoginLimit> limits);

}  // namespace auth
