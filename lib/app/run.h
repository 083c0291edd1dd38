// The runner shared by the platform's services: starts the service, then waits for
// signals and stops it in order.
#pragma once

#include <functional>

#include "lib/app/cleanup.h"
#include "lib/context/context.h"

namespace app {

// Starts the service and returns the clean-up chain of what it built; throws when
// start-up fails (after running the clean-ups of what it had built).
using InitFunc = std::function<CleanupChain()>;

// Blocks the stop signals (hang-up, interrupt, terminate, quit) in the calling thread
// and every thread it starts later, so that only the runner's wait receives them.
// Call first thing in main, before any thread exists.
void BlockStopSignals();

// Calls `produce` for the start function and runs it. Throws what start-up throws;
// otherwise never returns: it logs each signal ("接收到信号[hangup]"), keeps serving on a
// hang-up, and on interrupt, terminate or quit runs the clean-ups, logs "服务退出",
// waits one second and ends the process with status 0.
[[noreturn]] void Run(const ctx::Context& c, const std::function<InitFunc()>& produce);

}  // namespace app
