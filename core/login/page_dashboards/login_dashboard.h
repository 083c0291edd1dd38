// The dashboards the front end shows around signing in, named by the project's settings:
// the login page, the page after logout, the hang time after login, and the same choices
// of the mobile and the custom front end. Read before anybody signs in.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace setting::store {
class SettingRows;
}
namespace dashboard::store {
class Reads;
}

namespace login::logic {

// {} without a settings document. The top-level pages answer in their document form, the
// mobile and custom ones in their row form; a page the settings name that cannot be read
// fails the whole request with the read's error.
json::object LoginDashboard(const ctx::Context& c, const std::string& project, const setting::store::SettingRows& settings,
                            const dashboard::store::Reads& dashboards);

}  // namespace login::logic
