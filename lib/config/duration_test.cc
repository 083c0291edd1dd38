/*
 * Checks parsing and formatting against one table, then text that must throw. Formatting need not
 * give back the input, so each case carries its own expected text.
 */
#include "lib/config/duration.h"

#include <gtest/gtest.h>

#include "lib/config/error.h"

namespace config {
namespace {

using std::chrono::nanoseconds;

TEST(Duration, ParseAndFormat) {
  struct Case {
    std::string text;
    nanoseconds value;
    std::string formatted;
  } cases[] = {
      {"0", nanoseconds(0), "0s"},
      {"10s", nanoseconds(10'000'000'000), "10s"},
      {"1.5s", nanoseconds(1'500'000'000), "1.5s"},
      {"2h45m", nanoseconds(9'900'000'000'000), "2h45m0s"},
      {"1h0m3.25s", nanoseconds(3'603'250'000'000), "1h0m3.25s"},
      {"-90s", nanoseconds(-90'000'000'000), "-1m30s"},
      {"250ms", nanoseconds(250'000'000), "250ms"},
      {"1.5µs", nanoseconds(1500), "1.5µs"},
      {"3us", nanoseconds(3000), "3µs"},
      {"7ns", nanoseconds(7), "7ns"},
      {".5m", nanoseconds(30'000'000'000), "30s"},
      {"2562047h47m16.854775807s", nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDuration(c.text), c.value) << c.text;
    EXPECT_EQ(FormatDuration(c.value), c.formatted) << c.text;
  }
}

TEST(Duration, RefusesMalformedText) {
  // The long value is one nanosecond above INT64_MAX. "10" fails for its empty unit, and "1.s."
  // only at the final dot, since "1." counts as a number.
  for (const std::string bad : {"", "10", "s", "1x", "1.s.", "--1s", "2562047h47m16.854775808s", "1e3s", "."}) {
    EXPECT_THROW(ParseDuration(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace config
