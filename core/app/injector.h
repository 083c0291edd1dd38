// The object graph: every long-lived object of the service, built once at start-up in
// dependency order, with the clean-up chain that closes the shared clients newest first.
#pragma once

#include "lib/app/cleanup.h"

namespace app {

struct Injector {
  // Shared clients and domain objects join here as their modules land.
};

// Builds the graph into `injector`. Steps that own a connection add their clean-up to
// `cleanup`; when a step throws, the caller's chain closes what was already built.
void BuildInjector(Injector& injector, CleanupChain& cleanup);

}  // namespace app
