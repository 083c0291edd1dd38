/*
 * Turns duration text into int64 nanoseconds and back. Parsing sums pairs of number and unit in
 * 128-bit arithmetic, so the range check comes before anything can wrap. Formatting picks the unit
 * from the size of the value. Both directions work on an unsigned magnitude, which lets INT64_MIN
 * pass through without a special case.
 */
#include "lib/config/duration.h"

#include <cstdint>
#include <optional>

#include "lib/config/error.h"
#include "lib/format/sprintf.h"

namespace config {
namespace {

std::optional<uint64_t> UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  // Both spellings of the micro prefix are accepted, the micro sign and the Greek letter mu: they
  // look alike but are different bytes.
  if (unit == "us" || unit == "µs" || unit == "μs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000ull * 1000 * 1000;
  if (unit == "m") return 60ull * 1000 * 1000 * 1000;
  if (unit == "h") return 3600ull * 1000 * 1000 * 1000;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void Invalid(std::string_view text) {
  throw Error(format::Sprintf("invalid duration %q", text));
}

// Appends v / 10^digits with its trailing fractional zeros removed.
void AppendFraction(std::string& out, uint64_t v, int digits) {
  const uint64_t scale = [digits] {
    uint64_t s = 1;
    for (int i = 0; i < digits; ++i) s *= 10;
    return s;
  }();
  out += std::to_string(v / scale);
  uint64_t fraction = v % scale;
  if (fraction == 0) return;
  std::string text = std::to_string(fraction);
  // Puts back the leading zeros that to_string drops: 1050 with 3 digits leaves the fraction 50,
  // padded to "050" and then trimmed to "05", which gives "1.05".
  text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  while (text.back() == '0') text.pop_back();
  out += '.' + text;
}

}  // namespace

std::chrono::nanoseconds ParseDuration(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest == "0") return std::chrono::nanoseconds(0);
  if (rest.empty()) Invalid(text);

  unsigned __int128 total = 0;
  while (!rest.empty()) {
    unsigned __int128 whole = 0, fraction = 0, scale = 1;
    size_t i = 0;
    for (; i < rest.size() && IsDigit(rest[i]); ++i) {
      whole = whole * 10 + static_cast<unsigned>(rest[i] - '0');
      // Ends a long run of digits before the 128-bit value can overflow; up to this bound the
      // product with the largest unit still fits.
      if (whole > (static_cast<unsigned __int128>(1) << 64)) Invalid(text);
    }
    bool digits = i > 0;
    if (i < rest.size() && rest[i] == '.') {
      for (++i; i < rest.size() && IsDigit(rest[i]); ++i) {
        digits = true;
        if (scale < 1'000'000'000'000'000'000ull) {  // finer digits cannot matter
          fraction = fraction * 10 + static_cast<unsigned>(rest[i] - '0');
          scale *= 10;
        }
      }
    }
    if (!digits) Invalid(text);
    size_t unit_end = i;
    while (unit_end < rest.size() && rest[unit_end] != '.' && !IsDigit(rest[unit_end])) ++unit_end;
    const auto unit = UnitNanos(rest.substr(i, unit_end - i));
    if (!unit) {
      throw Error(format::Sprintf("unknown unit %q in duration %q", rest.substr(i, unit_end - i), text));
    }
    // The fraction is multiplied before it is divided, so "1.5s" adds 1e9 + 5 * 1e9 / 10 =
    // 1500000000. What is finer than a nanosecond is cut off.
    total += whole * *unit + fraction * *unit / scale;
    // A negative value may be larger by one, since INT64_MIN has the magnitude 2^63.
    if (total > static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0)) Invalid(text);
    rest.remove_prefix(unit_end);
  }
  const auto magnitude = static_cast<uint64_t>(total);
  return std::chrono::nanoseconds(negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out = ns < 0 ? "-" : "";
  const uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (u < 1000) return out + std::to_string(u) + "ns";
  if (u < 1000 * 1000) {
    AppendFraction(out, u, 3);
    return out + "µs";
  }
  if (u < 1000ull * 1000 * 1000) {
    AppendFraction(out, u, 6);
    return out + "ms";
  }
  const uint64_t hours = u / 3'600'000'000'000ull;
  const uint64_t minutes = u / 60'000'000'000ull % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Zero minutes are written once there are hours: 3603.25 seconds give "1h0m3.25s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  AppendFraction(out, u % 60'000'000'000ull, 9);
  return out + "s";
}

}  // namespace config
