// Duration text as configuration files write it: "300ms", "1.5h", "2h45m", "-10s"
// (units ns, us, µs, ms, s, m, h), and back.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace config {

// Throws config::Error on malformed text or a value beyond the range of int64
// nanoseconds.
std::chrono::nanoseconds ParseDuration(std::string_view text);

// The shortest form: "0s", "1.5s", "1h2m3s", "250ms", "1µs".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace config
