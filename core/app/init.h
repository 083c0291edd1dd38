// The core service's start function: settings, logging, the object graph, the servers
// and the timed work, in that order.
#pragma once

#include <functional>
#include <string>

#include "lib/app/cleanup.h"
#include "lib/context/context.h"

namespace app {

struct Options {
  std::string config_file;
  std::string version;
};

using Option = std::function<void(Options&)>;

Option SetConfigFile(std::string path);
Option SetVersion(std::string version);

// Runs start-up and returns the clean-up chain (servers first, then the object graph,
// then the timed work). Throws when a step fails, after closing what was built.
CleanupChain Init(const ctx::Context& c, const std::vector<Option>& options);

}  // namespace app
