// The hosts a front test lets the dashboard's online import fetch from (its loopback package
// server), for the tests of the domains that import packages beside the dashboard's.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/app/config.h"
#include "core/dashboard/package/fetch_settings.h"

namespace app::testing {

inline void AllowOnlineImportFrom(config::Config& c, std::vector<std::string> hosts) {
  c.dashboard->online_import.allowed_hosts = std::move(hosts);
}

}  // namespace app::testing
