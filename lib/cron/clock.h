// The scheduler's source of time: the system clock, or a clock that tests move by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "lib/util/time_value.h"

namespace cron {

using util::timex::Instant;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant Now() const = 0;
  // Waits on `cv` (with `lock` held) until the clock reaches `until`, a notification or a
  // spurious wake-up; the caller checks its condition again.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant until) const = 0;
};

std::shared_ptr<Clock> SystemClock();

// Time stands still until the test moves it. Waiters look again every millisecond, so a
// move needs no notification of its own.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Instant start) : now_(start.time_since_epoch().count()) {}

  Instant Now() const override { return Instant(Instant::duration(now_.load())); }
  void Advance(Instant::duration d) { now_ += d.count(); }
  void Set(Instant t) { now_ = t.time_since_epoch().count(); }

  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant until) const override {
    if (Now() < until) cv.wait_for(lock, std::chrono::milliseconds(1));
  }

 private:
  std::atomic<Instant::rep> now_;
};

}  // namespace cron
