/*
 * Carries a service from start-up to process exit on one thread: block the stop signals, build the
 * service, wait in sigwait, then clean up. Signals are taken synchronously, so the shutdown code
 * runs as ordinary code and not inside a signal handler.
 */
#include "lib/app/run.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "lib/log/logger.h"

namespace app {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) sigaddset(&set, s);
  return set;
}

const char* SignalName(int s) {
  switch (s) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGQUIT: return "quit";
    default: return "unknown";
  }
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Run(const ctx::Context& c, const std::function<InitFunc()>& produce) {
  // Must precede produce and init: threads they start inherit this mask, and one with SIGTERM
  // unblocked could take it by default action and end the process without clean-ups.
  BlockStopSignals();
  InitFunc init = produce();
  CleanupChain cleanup = init();

  sigset_t set = StopSignals();
  auto log = logger::WithContext(c);
  int exit_status = 0;
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    log.Infof("接收到信号[%s]", SignalName(sig));
    if (sig != SIGHUP) break;
  }
  // Called by hand because _exit runs no destructors, the chain's own included.
  cleanup.Run();
  log.Infof("服务退出");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // _exit does not flush stdio buffers either.
  std::fflush(nullptr);
  // Everything the service built is closed; skip static destructors, which could race
  // with library threads that outlive their clients.
  _exit(exit_status);
}

}  // namespace app
