#include "lib/app/start_trace.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "lib/log/logger.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// When the process started, on the steady clock: the kernel's start time (in clock
// ticks since boot) set against the boot-time clock, which the steady clock follows.
// The libraries' loading before main is part of the start, so it is counted too.
Clock::time_point ProcessStart() {
  const Clock::time_point now = Clock::now();
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields after it are counted from its ")".
  const size_t close = text.rfind(')');
  timespec boot{};
  if (close == std::string::npos || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return now;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int k = 3; k < 22 && fields >> field; ++k) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return now;
  const double started_s = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double boot_s = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
  const auto since = std::chrono::duration<double>(boot_s - started_s);
  if (since.count() < 0) return now;
  return now - std::chrono::duration_cast<Clock::duration>(since);
}

struct Marks {
  std::mutex mu;
  Clock::time_point start, last;
};

Marks& TheMarks() {
  static Marks* marks = [] {
    auto* m = new Marks;  // lives to the end, so that a step may come at any time
    m->start = ProcessStart();
    m->last = m->start;
    return m;
  }();
  return *marks;
}

}  // namespace

bool StartTrace::Enabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("CORE_START_TRACE");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
  }();
  return enabled;
}

void StartTrace::Step(std::string_view name) {
  if (!Enabled()) return;
  Marks& m = TheMarks();
  std::lock_guard lock(m.mu);
  const Clock::time_point now = Clock::now();
  logger::Infof("启动步骤 %s：%.1fms，自进程启动 %.1fms", name, Millis(now - m.last).count(),
                Millis(now - m.start).count());
  m.last = now;
}

}  // namespace app
