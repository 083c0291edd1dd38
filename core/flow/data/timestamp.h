// The start time stamps of flows: nanoseconds since the epoch that stay distinct for
// starts within one millisecond of one process. The six lowest digits are a process tag
// (00-98) and a sequence (0000-9998) below the current whole millisecond.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib/util/time_value.h"

namespace flow::logic {

class StartTimes {
 public:
  // `process` is the process's random byte, `counter` the sequence's random start.
  StartTimes(uint8_t process, uint32_t counter, util::timex::Clock clock = util::timex::SystemNow)
      : process_tag_(process % 99), counter_(counter), clock_(std::move(clock)) {}

  // Safe for concurrent use; never fails.
  int64_t Next();

 private:
  const int64_t process_tag_;
  std::atomic<uint32_t> counter_;
  util::timex::Clock clock_;
};

// Both values drawn from the system's secure random source; a source that cannot deliver
// throws "cannot initialize objectid package with crypto.rand.Reader: %v", which stops
// the start-up.
std::shared_ptr<StartTimes> NewStartTimes(util::timex::Clock clock = util::timex::SystemNow);

}  // namespace flow::logic
