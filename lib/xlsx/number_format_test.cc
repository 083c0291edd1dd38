#include "lib/xlsx/number_format.h"

#include <gtest/gtest.h>

#include <string>

namespace xlsx {
namespace {

// What the workbook cases do not reach: placeholders that print nothing, exponents of
// zero and engineering exponents, fractions without a whole part, minus signs, codes
// past the length limit.
TEST(NumberFormat, PlaceholdersExponentsFractionsAndSigns) {
  struct Case {
    const char* code;
    double value;
    const char* want;
  };
  const std::string long_code(300, '0');
  const Case cases[] = {
      {"#.00", 0.5, ".50"},
      {"0.##", 2.5, "2.5"},
      {"0.##", 2, "2."},
      {"0.00E+00", 0, "0.00E+00"},
      {"0.00E+00", 0.000123, "1.23E-04"},
      {"##0.0E+0", 12345, "12.3E+3"},
      {"?/?", 0.5, "1/2"},
      {"# ?\?/?\?", 3.3333333, "3  1/3 "},
      {"# ?/4", 1.25, "1 1/4"},
      {"0", -0.2, "0"},
      {"0.0", -1.25, "-1.3"},
      {"#,##0", -1234567, "-1,234,567"},
      {"0;0;0;@", -5, "5"},
      {"hh:mm:ss", 0.99999999, "00:00:00"},
      {"yyyy", -1, "-1"},
      {long_code.c_str(), 1.5, "1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(NumberFormat::Parse(c.code).FormatNumber(c.value, false), c.want);
  }
}

}  // namespace
}  // namespace xlsx
