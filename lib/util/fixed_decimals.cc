#include "lib/util/fixed_decimals.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

namespace util::number {

namespace {

// With up to four decimals, f × 10^n needs at most 53 + 10 bits (10^n is 2^n × 5^n, and 5^4
// is below 2^10), so an 80-bit long double holds it exactly; rounding it to a whole number
// in the default mode is the exact value rounded half to even, and one division of two
// exact doubles gives the double nearest the decimal text, as reading the text would.
// (rintl rather than nearbyintl: the one only raises the inexact flag no one reads, the
// other saves and restores the whole floating-point state around it, at fifteen times the
// cost.)
constexpr int kExactDecimals = 4;
constexpr double kExactBelow = 1e11;  // keeps the rounded whole number under 2^53
constexpr double kPowers[] = {1, 10, 100, 1000, 10000};

bool RoundedExactly(double f, int decimals, double& out) {
  if constexpr (LDBL_MANT_DIG < 64) {
    return false;
  } else {
    if (decimals > kExactDecimals || !(std::fabs(f) < kExactBelow)) return false;
    const long double whole = std::rintl(static_cast<long double>(f) * kPowers[decimals]);
    out = static_cast<double>(whole) / kPowers[decimals];
    return true;
  }
}

}  // namespace

double RoundedToDecimals(double f, int decimals) {
  if (!std::isfinite(f)) return f;
  decimals = std::clamp(decimals, 0, 1100);
  double out = f;
  if (RoundedExactly(f, decimals, out)) return out;
  // The largest double has 309 whole digits; a sign and a point besides the decimals.
  char text[1100 + 320];
  const auto printed = std::to_chars(text, text + sizeof text, f, std::chars_format::fixed, decimals);
  if (printed.ec != std::errc()) return f;
  std::from_chars(text, printed.ptr, out, std::chars_format::fixed);
  return out;
}

}  // namespace util::number
