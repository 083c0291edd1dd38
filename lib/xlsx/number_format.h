// The displayed text of a cell value under its number format: General, the built-in
// formats by id, and custom format codes (up to four sections with conditions, quoted and
// escaped literals, digit placeholders "0", "#" and "?", thousands separators and scaling,
// percent, exponents, fractions, date and time parts, "@" for text).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// The code of a built-in format id, empty for an id without one (which shows as General).
std::string_view BuiltInFormatCode(int id);

// A number as the General format shows it: whole numbers without a point, at most 11
// significant digits, an exponent form past them.
std::string GeneralNumber(double value);

class NumberFormat {
 public:
  // Never fails: what a code does not say the reader shows as General would.
  static NumberFormat Parse(std::string_view code);
  static NumberFormat General() { return Parse("General"); }

  std::string FormatNumber(double value, bool date1904) const;
  std::string FormatText(std::string_view text) const;
  // Whether the format shows numbers as dates or times.
  bool IsDate() const;
  // Whether it is General itself: numbers as GeneralNumber shows them, texts unchanged.
  bool IsGeneral() const { return general_; }

  struct Section;

 private:
  std::shared_ptr<const std::vector<Section>> sections_;
  bool general_ = false;
};

}  // namespace xlsx
