/*
 * Draws a process tag and a counter start from the random source once, then packs clock
 * milliseconds, tag and a running sequence into one 64-bit nanosecond number. NewStartTimes()
 * supplies the state; Next() advances the atomic counter, so concurrent callers each take their
 * own step.
 */
#include "core/flow/data/timestamp.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "lib/format/sprintf.h"

namespace flow::logic {

int64_t StartTimes::Next() {
  const auto now = clock_();
  const int64_t millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // fetch_add wraps like the unsigned counter it is; the new value is the one counted.
  const uint32_t sequence = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  // The largest tag and sequence give 98 * 10,000 + 9,998 = 989,998, which is below 1,000,000, so
  // they never change the millisecond.
  return millis * 1'000'000 + process_tag_ * 10'000 + static_cast<int64_t>(sequence % 9999);
}

std::shared_ptr<StartTimes> NewStartTimes(util::timex::Clock clock) {
  std::array<unsigned char, 5> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char text[256] = "random source failed";
    // An empty OpenSSL error queue yields 0 and leaves the default text in place.
    if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
    throw std::runtime_error(
        format::Sprintf("cannot initialize objectid package with crypto.rand.Reader: %v", std::string(text)));
  }
  const uint32_t counter = static_cast<uint32_t>(bytes[1]) | static_cast<uint32_t>(bytes[2]) << 8 |
                           static_cast<uint32_t>(bytes[3]) << 16 | static_cast<uint32_t>(bytes[4]) << 24;
  return std::make_shared<StartTimes>(bytes[0], counter, std::move(clock));
}

}  // namespace flow::logic
