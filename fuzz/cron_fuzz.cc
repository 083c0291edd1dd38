// The job-expression reader: an expression (the whole input) is read or refused with
// cron::ParseError, never anything else, and the next run of one that was read comes
// strictly later, on a whole second, or never.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"
#include "lib/cron/schedule.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  std::shared_ptr<const cron::Schedule> schedule;
  try {
    schedule = cron::Parse(text);
  } catch (const cron::ParseError&) {
    return 0;
  }
  // 2024-03-05 14:07:09.5 UTC
  const cron::Instant after{std::chrono::nanoseconds(1709647629500000000)};
  const cron::Instant next = schedule->Next(after);
  if (next == cron::Instant::max()) return 0;
  fuzz::Check(next > after, "the next run comes after the given time", std::string(text));
  fuzz::Check(next.time_since_epoch() % std::chrono::seconds(1) == std::chrono::nanoseconds(0),
              "the next run is on a whole second", std::string(text));
  return 0;
}
