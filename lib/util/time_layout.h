// Time layouts in the reference-date notation: a layout is the reference time
// Mon Jan 2 15:04:05 MST 2006 (-07:00) written the way the wanted text looks, for example
// "2006-01-02 15:04:05" or "2006-01-02T15:04:05.000Z07:00".
//
// Elements: 2006 06 (year), 01 1 Jan January (month), 02 2 _2 (day), 002 __2 (day of year),
// Mon Monday (weekday), 15 03 3 (hour), 04 4 (minute), 05 5 (second), PM pm,
// .000 / ,000 (exactly that many fraction digits), .999 (up to that many, trailing zeros
// dropped), MST (zone abbreviation), Z07:00 Z0700 Z07 Z07:00:00 Z070000 ("Z" at offset 0),
// -07:00 -0700 -07 -07:00:00 -070000. Everything else is plain text.
//
// A layout can also carry text copied from an input; copied text is always plain, even
// where it looks like an element ("+01:00" holds "01").
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/time_value.h"

namespace util::timex {

class Layout {
 public:
  enum class Kind : uint8_t {
    kPlain,
    kLongYear, kYear,
    kZeroMonth, kNumMonth, kMonthName, kLongMonthName,
    kZeroDay, kDay, kUnderDay, kZeroYearDay, kUnderYearDay,
    kWeekDay, kLongWeekDay,
    kHour, kZeroHour12, kHour12,
    kZeroMinute, kMinute,
    kZeroSecond, kSecond,
    kPM, kLowerPM,
    kFraction0, kFraction9,
    kZoneName,
    kIsoTZ, kIsoColonTZ, kIsoShortTZ, kIsoSecondsTZ, kIsoColonSecondsTZ,
    kNumTZ, kNumColonTZ, kNumShortTZ, kNumSecondsTZ, kNumColonSecondsTZ,
  };
  struct Element {
    Kind kind;
    std::string text;  // plain text; for fractions the separator ("." or ",")
    int digits = 0;    // fractions
    bool operator==(const Element&) const = default;
  };

  Layout() = default;
  // Reads a layout written in the reference-date notation.
  Layout(std::string_view notation);  // NOLINT: layouts are written as literals everywhere
  Layout(const char* notation) : Layout(std::string_view(notation)) {}  // NOLINT
  Layout(const std::string& notation) : Layout(std::string_view(notation)) {}  // NOLINT

  // Appends text that is plain whatever it holds.
  Layout& AppendCopied(std::string_view text);
  // Appends a fraction of exactly n digits written after ".".
  Layout& AppendFraction(int digits);
  Layout& Append(const Layout& other);

  const std::vector<Element>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }
  // The layout in the reference-date notation (copied text shown as it stands).
  std::string String() const;
  bool operator==(const Layout&) const = default;

 private:
  void Push(Element e);
  std::vector<Element> elements_;
};

// Test output shows the notation.
inline void PrintTo(const Layout& layout, std::ostream* os) { *os << '"' << layout.String() << '"'; }

// Writes t in its zone by layout.
std::string Format(const Time& t, const Layout& layout);

// The reason a text does not fit a layout, already phrased for a log or an error.
struct ParseFailure {
  std::string message;
};

// Reads text by layout. The time is taken in zone unless the text carries an offset or
// "Z"; an offset equal to zone's offset at that time keeps zone, any other gives a fixed
// zone. Fails on a field out of range, text left over, or text missing.
std::optional<Time> TryParse(const Layout& layout, std::string_view text, const Zone& zone,
                             ParseFailure* failure = nullptr);
// As TryParse; throws std::runtime_error with the failure.
Time Parse(const Layout& layout, std::string_view text, const Zone& zone);

}  // namespace util::timex
