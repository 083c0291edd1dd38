// The rounding must give the very double the printed-and-read form gives, sign of zero
// included: the history answers are compared byte for byte with what they were.
#include "lib/util/fixed_decimals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

namespace util::number {
namespace {

double PrintedAndRead(double f, int decimals) {
  char text[1500];
  std::snprintf(text, sizeof text, "%.*f", decimals, f);
  return std::strtod(text, nullptr);
}

void ExpectSameBits(double f, int decimals) {
  const double want = PrintedAndRead(f, decimals), got = RoundedToDecimals(f, decimals);
  EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
      << std::hexfloat << f << " at " << decimals << ": " << got << " for " << want;
}

TEST(RoundedToDecimals, EdgesGiveThePrintedAndReadDouble) {
  const double edges[] = {0.0,
                          -0.0,
                          -0.0004,  // a negative zero after rounding
                          0.125,    // exact ties go to even
                          0.375,
                          2.5,
                          3.5,
                          -2.5,
                          1.005,  // just below its decimal tie
                          1.115,
                          0.1 + 0.2,
                          1e22,
                          1e23,
                          123456789.123456789,
                          9007199254740993.0,
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::denorm_min(),
                          0.5,
                          0.49999999999999994};
  for (double f : edges) {
    for (int d : {0, 1, 2, 3, 4, 5, 15, 17, 20, 30}) ExpectSameBits(f, d);
  }
  // Exact ties at each of the first decimals (k / 2^m lies halfway at the m-th decimal and
  // beyond), either side of zero and near the largest values the short path takes.
  for (int m = 1; m <= 6; ++m) {
    for (int k = -70; k <= 70; ++k) {
      for (double whole : {0.0, 1.0, 12345.0, 99999999999.0, 100000000000.0}) {
        for (int d = 0; d <= 5; ++d) ExpectSameBits(std::copysign(whole, k) + k / std::ldexp(1.0, m), d);
      }
    }
  }
}

TEST(RoundedToDecimals, ASweepOfValuesAndDecimalsMatches) {
  std::mt19937_64 random(20261219);
  std::uniform_int_distribution<int> decimals(0, 30), exponent(-40, 40);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  for (int i = 0; i < 200000; ++i) {
    // Wide magnitudes, and values on a decimal grid where ties and near-ties live.
    const double wide = std::ldexp(mantissa(random), exponent(random));
    const double grid = double(int64_t(random() % 2000001) - 1000000) / 1000.0 + (i % 2 ? 0.0005 : 0);
    ExpectSameBits(wide, decimals(random));
    ExpectSameBits(grid, i % 5);
    if (HasFailure()) return;
  }
}

TEST(RoundedToDecimals, NotFiniteComesBackAndDecimalsAreClamped) {
  EXPECT_TRUE(std::isinf(RoundedToDecimals(std::numeric_limits<double>::infinity(), 2)));
  EXPECT_TRUE(std::isnan(RoundedToDecimals(std::nan(""), 2)));
  EXPECT_EQ(RoundedToDecimals(2.75, -3), 3.0);
  ExpectSameBits(std::numeric_limits<double>::denorm_min(), 1100);
  EXPECT_EQ(RoundedToDecimals(0.1, 5000), PrintedAndRead(0.1, 1100));
}

}  // namespace
}  // namespace util::number
