// Time texts of log records and rotated file names.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace logger {

using Clock = std::chrono::system_clock;

// Local time in RFC 3339 form with `digits` sub-second digits (3: milliseconds).
// With `trim`, trailing zeros of the fraction are dropped (and the point with them).
std::string Rfc3339(Clock::time_point t, int digits, bool trim = false);

// Local "2006/01/02 15:04:05", the head of a plain line.
std::string PlainDateTime(Clock::time_point t);

// UTC "2006-01-02T15-04-05.000": the stamp in a rotated file's name.
std::string RotationStamp(Clock::time_point t);
std::optional<Clock::time_point> ParseRotationStamp(std::string_view text);
inline constexpr size_t kRotationStampSize = 23;

}  // namespace logger
