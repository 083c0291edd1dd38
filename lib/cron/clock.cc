#include "lib/cron/clock.h"

#include <algorithm>

namespace cron {
namespace {

class System : public Clock {
 public:
  Instant Now() const override { return util::timex::SystemNow(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant until) const override {
    // Waits against the system clock, so that a change of the system time is followed; far
    // deadlines (no job due) are cut to a day, which keeps the arithmetic in range.
    const Instant limit = Now() + std::chrono::hours(24);
    cv.wait_until(lock, std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::min(until, limit)));
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static const auto clock = std::make_shared<System>();
  return clock;
}

}  // namespace cron
