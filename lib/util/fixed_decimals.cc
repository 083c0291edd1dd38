#include "lib/util/fixed_decimals.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace util::number {

double RoundedToDecimals(double f, int decimals) {
  if (!std::isfinite(f)) return f;
  decimals = std::clamp(decimals, 0, 1100);
  // The largest double has 309 whole digits; a sign and a point besides the decimals.
  char text[1100 + 320];
  const auto printed = std::to_chars(text, text + sizeof text, f, std::chars_format::fixed, decimals);
  if (printed.ec != std::errc()) return f;
  double out = f;
  std::from_chars(text, printed.ptr, out, std::chars_format::fixed);
  return out;
}

}  // namespace util::number
