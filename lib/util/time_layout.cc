/*
 * Converts between times and text by a layout written as pieces of a reference time, such as
 * "2006-01-02 15:04:05". The Layout constructor cuts the notation into elements, with plain text
 * between them, and Format and TryParse both walk that list, one writing and the other reading.
 * TryParse takes text off the front of a Reader and only collects fields while it walks; the AM/PM
 * mark, the day of the year, the length of the month and the zone are settled after the last
 * element, because they depend on fields that may come in any order. Parse is the same with an
 * exception in place of an empty result.
 */
#include "lib/util/time_layout.h"

#include <array>
#include <stdexcept>

#include "lib/format/sprintf.h"

namespace util::timex {

namespace {

using Kind = Layout::Kind;

// Full names only: the short forms are their first three letters, both in writing and in reading.
// January has index 0, so months 1 to 12 are shifted by one at each use.
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// substr cuts the count at the end of s, so a text shorter than p compares unequal instead of
// being read past its end.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// An index past the end answers false, which lets callers probe ahead without a length check.
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// length is how much of the notation the element covers; digits is set for fractions alone and
// does not count the separator.
struct Chunk {
  Kind kind;
  size_t length;
  int digits = 0;
};

// The element that starts the notation at i, if any (the reference time's pieces).
std::optional<Chunk> ElementAt(std::string_view s, size_t i) {
  std::string_view r = s.substr(i);
  switch (r[0]) {
    case 'J':
      // Longer notations are tried before their own beginnings throughout this switch; otherwise
      // "January" would match as "Jan" and leave "uary" as plain text.
      if (StartsWith(r, "January")) return Chunk{Kind::kLongMonthName, 7};
      if (StartsWith(r, "Jan")) return Chunk{Kind::kMonthName, 3};
      break;
    case 'M':
      if (StartsWith(r, "Monday")) return Chunk{Kind::kLongWeekDay, 6};
      if (StartsWith(r, "Mon")) return Chunk{Kind::kWeekDay, 3};
      if (StartsWith(r, "MST")) return Chunk{Kind::kZoneName, 3};
      break;
    case '0':
      if (StartsWith(r, "002")) return Chunk{Kind::kZeroYearDay, 3};
      if (r.size() > 1 && r[1] >= '1' && r[1] <= '6') {
        constexpr std::array<Kind, 6> kinds = {Kind::kZeroMonth,  Kind::kZeroDay,    Kind::kZeroHour12,
                                               Kind::kZeroMinute, Kind::kZeroSecond, Kind::kYear};
        // The second digit picks the kind: "01" is the month at index 0, "05" the second at index
        // 4, "06" the year at index 5.
        return Chunk{kinds[r[1] - '1'], 2};
      }
      break;
    case '1':
      // Must come before the single "1", or "15" would be split into a month and a second.
      if (StartsWith(r, "15")) return Chunk{Kind::kHour, 2};
      return Chunk{Kind::kNumMonth, 1};
    case '2':
      if (StartsWith(r, "2006")) return Chunk{Kind::kLongYear, 4};
      return Chunk{Kind::kDay, 1};
    case '_':
      if (StartsWith(r, "_2")) {
        // Without this test "_2" would match and leave "006" behind. With no element here the
        // underscore becomes plain text and the scan finds "2006" at the next position.
        if (StartsWith(r, "_2006")) return std::nullopt;  // "_" then the year
        return Chunk{Kind::kUnderDay, 2};
      }
      if (StartsWith(r, "__2")) return Chunk{Kind::kUnderYearDay, 3};
      break;
    case '3': return Chunk{Kind::kHour12, 1};
    case '4': return Chunk{Kind::kMinute, 1};
    case '5': return Chunk{Kind::kSecond, 1};
    case 'P':
      if (StartsWith(r, "PM")) return Chunk{Kind::kPM, 2};
      break;
    case 'p':
      if (StartsWith(r, "pm")) return Chunk{Kind::kLowerPM, 2};
      break;
    case '-':
      // "-07" begins all of these forms and "-0700" begins "-070000", so the forms with seconds
      // are tested first and the bare hours last.
      if (StartsWith(r, "-070000")) return Chunk{Kind::kNumSecondsTZ, 7};
      if (StartsWith(r, "-07:00:00")) return Chunk{Kind::kNumColonSecondsTZ, 9};
      if (StartsWith(r, "-0700")) return Chunk{Kind::kNumTZ, 5};
      if (StartsWith(r, "-07:00")) return Chunk{Kind::kNumColonTZ, 6};
      if (StartsWith(r, "-07")) return Chunk{Kind::kNumShortTZ, 3};
      break;
    case 'Z':
      if (StartsWith(r, "Z070000")) return Chunk{Kind::kIsoSecondsTZ, 7};
      if (StartsWith(r, "Z07:00:00")) return Chunk{Kind::kIsoColonSecondsTZ, 9};
      if (StartsWith(r, "Z0700")) return Chunk{Kind::kIsoTZ, 5};
      if (StartsWith(r, "Z07:00")) return Chunk{Kind::kIsoColonTZ, 6};
      if (StartsWith(r, "Z07")) return Chunk{Kind::kIsoShortTZ, 3};
      break;
    case '.':
    case ',':
      if (r.size() > 1 && (r[1] == '0' || r[1] == '9')) {
        size_t j = 1;
        while (j < r.size() && r[j] == r[1]) ++j;
        // A digit after the run means this is no fraction. In ".05" the run of zeros ends at the
        // 5, so the point stays plain and "05" is then found as the second; ".000" gives length 4
        // and 3 digits.
        if (!IsDigitAt(r, j)) return Chunk{r[1] == '0' ? Kind::kFraction0 : Kind::kFraction9, j,
                                           static_cast<int>(j - 1)};
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// ---- writing ----

void AppendInt(std::string& b, int64_t v, int width) {
  // The sign is written outside the width, so -5 with width 4 becomes "-0005".
  if (v < 0) {
    b.push_back('-');
    v = -v;
  }
  char buf[24];
  int n = 0;
  // Digits come out last first and are written back in reverse below. The loop runs at least once
  // so that 0 gives a digit.
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  // The width is a minimum: a five-digit year written with width 4 keeps all its digits.
  for (int i = n; i < width; ++i) b.push_back('0');
  while (n > 0) b.push_back(buf[--n]);
}

// What a numeric zone element holds besides the hours.
struct OffsetShape {
  bool iso;           // "Z" stands for offset 0
  bool colon;         // ":" between the parts
  bool hours_only;    // -07, Z07
  bool with_seconds;  // -07:00:00, -070000
};

// Shared by AppendOffset and ReadOffset, so both directions agree on the form of each kind. A new
// offset kind needs a row here, or it is handled like -0700.
OffsetShape ShapeOf(Kind kind) {
  switch (kind) {
    case Kind::kIsoTZ: return {true, false, false, false};
    case Kind::kIsoColonTZ: return {true, true, false, false};
    case Kind::kIsoShortTZ: return {true, false, true, false};
    case Kind::kIsoSecondsTZ: return {true, false, false, true};
    case Kind::kIsoColonSecondsTZ: return {true, true, false, true};
    case Kind::kNumColonTZ: return {false, true, false, false};
    case Kind::kNumShortTZ: return {false, false, true, false};
    case Kind::kNumSecondsTZ: return {false, false, false, true};
    case Kind::kNumColonSecondsTZ: return {false, true, false, true};
    default: return {false, false, false, false};  // -0700
  }
}

void AppendOffset(std::string& b, int offset, Kind kind) {
  OffsetShape shape = ShapeOf(kind);
  if (shape.iso && offset == 0) {
    b.push_back('Z');
    return;
  }
  // Offset 0 takes "+" in the forms that do not use "Z".
  b.push_back(offset < 0 ? '-' : '+');
  int abs = offset < 0 ? -offset : offset;
  AppendInt(b, abs / 3600, 2);
  if (shape.hours_only) return;
  if (shape.colon) b.push_back(':');
  // The parts are cut, not rounded: 19800 seconds give 5 hours and 330 % 60 = 30 minutes, "+0530".
  // The forms with hours only stop above and write "+05".
  AppendInt(b, abs / 60 % 60, 2);
  if (!shape.with_seconds) return;
  if (shape.colon) b.push_back(':');
  AppendInt(b, abs % 60, 2);
}

void AppendFractionDigits(std::string& b, int nanosecond, const Layout::Element& e) {
  char digits[9];
  // Fills all nine places from the right, so leading zeros are kept: 12000000 ns becomes
  // "012000000". Three digits of that are written as ".012"; digits beyond the wanted count are
  // dropped without rounding.
  for (int i = 8, v = nanosecond; i >= 0; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
  int n = e.digits > 9 ? 9 : e.digits;
  if (e.kind == Kind::kFraction9) {
    while (n > 0 && digits[n - 1] == '0') --n;
    // With all wanted digits zero, the 9 form writes nothing, not even the separator held in
    // e.text.
    if (n == 0) return;
  }
  b += e.text;
  b.append(digits, n);
}

// ---- reading ----

struct Reader {
  // The text not read yet. The methods below take what they matched off the front and leave it
  // untouched when they answer nullopt.
  std::string_view value;
  bool failed = false;

  // One or two digits; exactly two when fixed.
  std::optional<int> Number(bool fixed) {
    if (!IsDigitAt(value, 0)) return std::nullopt;
    // Two digits are taken whenever they are there, so "12" is read as 12 even by the one-digit
    // notation. A lone digit is refused in the fixed form.
    if (!IsDigitAt(value, 1)) {
      if (fixed) return std::nullopt;
      int v = value[0] - '0';
      value.remove_prefix(1);
      return v;
    }
    int v = (value[0] - '0') * 10 + (value[1] - '0');
    value.remove_prefix(2);
    return v;
  }
  std::optional<int> Digits(size_t n) {
    // Exactly n digits, checked before anything is removed; further digits stay for the next
    // element.
    if (value.size() < n) return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!IsDigitAt(value, i)) return std::nullopt;
      v = v * 10 + (value[i] - '0');
    }
    value.remove_prefix(n);
    return v;
  }
  // A name of the list, matched without regard to case; answers its index.
  template <size_t N>
  std::optional<int> Name(const std::array<std::string_view, N>& names, size_t length) {
    for (size_t i = 0; i < N; ++i) {
      // A length of 0 stands for the whole name; otherwise only that many leading letters are
      // compared.
      std::string_view name = length ? names[i].substr(0, length) : names[i];
      if (value.size() < name.size()) continue;
      bool same = true;
      for (size_t k = 0; k < name.size() && same; ++k) {
        // Setting bit 0x20 turns an ASCII capital into its small letter ('J' 0x4A becomes 'j'
        // 0x6A). The names hold letters only, so no other character can match by this.
        same = (value[k] | 0x20) == (name[k] | 0x20);
      }
      if (same) {
        value.remove_prefix(name.size());
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }
  // A fraction written as a separator and the digits of [1, n); nanoseconds.
  std::optional<int> Fraction(size_t n) {
    if (value.size() < n || (value[0] != '.' && value[0] != ',')) return std::nullopt;
    int64_t ns = 0;
    size_t i = 1;
    for (; i < n; ++i) {
      if (!IsDigitAt(value, i)) return std::nullopt;
      // Digits after the ninth must still be digits but no longer count, which also keeps the sum
      // within range.
      if (i <= 9) ns = ns * 10 + (value[i] - '0');
    }
    // Scales short fractions up to nanoseconds: for ".25" n is 3, the sum is 25, and seven more
    // steps make it 250000000.
    for (size_t k = i; k <= 9; ++k) ns *= 10;
    value.remove_prefix(n);
    return static_cast<int>(ns);
  }
};

// Matches plain layout text; a run of blanks in the layout matches one or more blanks of
// the text, or its end.
bool SkipPlain(std::string_view& value, std::string_view plain) {
  while (!plain.empty()) {
    if (plain[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return false;
      while (!plain.empty() && plain[0] == ' ') plain.remove_prefix(1);
      while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
      continue;
    }
    // Other characters must match exactly. On failure part of the text may already be taken;
    // TryParse keeps its own copy of the position for the message.
    if (value.empty() || value[0] != plain[0]) return false;
    value.remove_prefix(1);
    plain.remove_prefix(1);
  }
  return true;
}

// The notation of one element, for String() and failure texts.
std::string Notation(const Layout::Element& e) {
  // Indexed by the numeric value of the kind, so the order must follow Kind and a kind added there
  // needs its entry at the same place. The empty entries belong to plain text and fractions, which
  // are answered before the lookup.
  static constexpr std::array<std::string_view, 36> kNotation = {
      "",       "2006",    "06",      "01",        "1",     "Jan",    "January", "02",      "2",
      "_2",     "002",     "__2",     "Mon",       "Monday", "15",    "03",      "3",       "04",
      "4",      "05",      "5",       "PM",        "pm",    "",       "",        "MST",     "Z0700",
      "Z07:00", "Z07",     "Z070000", "Z07:00:00", "-0700", "-07:00", "-07",     "-070000", "-07:00:00"};
  if (e.kind == Kind::kPlain) return e.text;
  if (e.kind == Kind::kFraction0 || e.kind == Kind::kFraction9) {
    return e.text + std::string(static_cast<size_t>(e.digits), e.kind == Kind::kFraction0 ? '0' : '9');
  }
  return std::string(kNotation[static_cast<size_t>(e.kind)]);
}


}  // namespace

// ---- Layout ----

Layout::Layout(std::string_view notation) {
  // Start of the plain text seen but not pushed yet. In "2006-01" the "-" matches no element, so
  // it waits here until "01" is found and is pushed just before it.
  size_t plain_start = 0;
  size_t i = 0;
  while (i < notation.size()) {
    auto chunk = ElementAt(notation, i);
    if (!chunk) {
      ++i;
      continue;
    }
    if (i > plain_start) Push({Kind::kPlain, std::string(notation.substr(plain_start, i - plain_start))});
    Element e{chunk->kind, {}, chunk->digits};
    // The separator is kept as written, so a comma in the layout is also a comma in the output.
    if (e.kind == Kind::kFraction0 || e.kind == Kind::kFraction9) e.text = std::string(1, notation[i]);
    Push(std::move(e));
    i += chunk->length;
    plain_start = i;
  }
  if (i > plain_start) Push({Kind::kPlain, std::string(notation.substr(plain_start))});
}

void Layout::Push(Element e) {
  if (e.kind == Kind::kPlain) {
    if (e.text.empty()) return;
    // Neighbouring plain texts must be one element. If a run of blanks were split over two,
    // SkipPlain would take all blanks of the text for the first and fail on the second.
    if (!elements_.empty() && elements_.back().kind == Kind::kPlain) {
      elements_.back().text += e.text;
      return;
    }
  }
  elements_.push_back(std::move(e));
}

// The text is never searched for elements: "15" added here stays the characters 15 and does not
// become the hour. String() shows no difference between the two.
Layout& Layout::AppendCopied(std::string_view text) {
  Push({Kind::kPlain, std::string(text)});
  return *this;
}

Layout& Layout::AppendFraction(int digits) {
  Push({Kind::kFraction0, ".", digits});
  return *this;
}

// Goes through Push so that plain text meeting at the seam is joined.
Layout& Layout::Append(const Layout& other) {
  for (const auto& e : other.elements_) Push(e);
  return *this;
}

std::string Layout::String() const {
  std::string out;
  for (const auto& e : elements_) out += Notation(e);
  return out;
}

// ---- Format ----

std::string Format(const Time& t, const Layout& layout) {
  // Broken down once, so all elements are written from the same set of fields.
  Civil c = t.Fields();
  std::string b;
  b.reserve(32);
  for (const auto& e : layout.elements()) {
    switch (e.kind) {
      case Kind::kPlain: b += e.text; break;
      case Kind::kLongYear: AppendInt(b, c.year, 4); break;
      // Adding 100 before the second remainder keeps the result between 0 and 99 for negative
      // years too: -1 gives 99.
      case Kind::kYear: AppendInt(b, ((c.year % 100) + 100) % 100, 2); break;
      case Kind::kZeroMonth: AppendInt(b, c.month, 2); break;
      case Kind::kNumMonth: AppendInt(b, c.month, 0); break;
      case Kind::kMonthName: b += kMonthNames[c.month - 1].substr(0, 3); break;
      case Kind::kLongMonthName: b += kMonthNames[c.month - 1]; break;
      case Kind::kZeroDay: AppendInt(b, c.day, 2); break;
      case Kind::kDay: AppendInt(b, c.day, 0); break;
      case Kind::kUnderDay:
        if (c.day < 10) b.push_back(' ');
        AppendInt(b, c.day, 0);
        break;
      case Kind::kZeroYearDay: AppendInt(b, c.yearday, 3); break;
      case Kind::kUnderYearDay:
        // Pads with blanks to three places: day 7 gets two, day 42 gets one.
        if (c.yearday < 100) b.push_back(' ');
        if (c.yearday < 10) b.push_back(' ');
        AppendInt(b, c.yearday, 0);
        break;
      case Kind::kWeekDay: b += kDayNames[c.weekday].substr(0, 3); break;
      case Kind::kLongWeekDay: b += kDayNames[c.weekday]; break;
      case Kind::kHour: AppendInt(b, c.hour, 2); break;
      // Hours 0 and 12 are both written as 12 and 13 as 01; only an AM/PM element tells the halves
      // of the day apart.
      case Kind::kZeroHour12: AppendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 2); break;
      case Kind::kHour12: AppendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 0); break;
      case Kind::kZeroMinute: AppendInt(b, c.minute, 2); break;
      case Kind::kMinute: AppendInt(b, c.minute, 0); break;
      case Kind::kZeroSecond: AppendInt(b, c.second, 2); break;
      case Kind::kSecond: AppendInt(b, c.second, 0); break;
      case Kind::kPM: b += c.hour >= 12 ? "PM" : "AM"; break;
      case Kind::kLowerPM: b += c.hour >= 12 ? "pm" : "am"; break;
      case Kind::kFraction0:
      case Kind::kFraction9: AppendFractionDigits(b, c.nanosecond, e); break;
      case Kind::kZoneName:
        // Without an abbreviation the offset is written in the -0700 form, since the element must
        // still say which zone is meant.
        if (!c.offset.abbrev.empty()) {
          b += c.offset.abbrev;
        } else {
          AppendOffset(b, c.offset.seconds, Kind::kNumTZ);
        }
        break;
      // What remains are the numeric offset kinds, told apart by ShapeOf.
      default: AppendOffset(b, c.offset.seconds, e.kind); break;
    }
  }
  return b;
}

// ---- Parse ----

namespace {

// The month must lie between 1 and 12, as it indexes the table; callers check or default it first.
int DaysIn(int month, int year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads a numeric offset of the given form; answers seconds east.
std::optional<int> ReadOffset(Reader& r, Kind kind) {
  OffsetShape shape = ShapeOf(kind);
  // The sign is required; "Z" is handled by TryParse before this is called.
  if (r.value.empty() || (r.value[0] != '+' && r.value[0] != '-')) return std::nullopt;
  int sign = r.value[0] == '-' ? -1 : 1;
  r.value.remove_prefix(1);
  auto hh = r.Digits(2);
  if (!hh) return std::nullopt;
  int mm = 0, ss = 0;
  if (!shape.hours_only) {
    if (shape.colon && !SkipPlain(r.value, ":")) return std::nullopt;
    auto m = r.Digits(2);
    if (!m) return std::nullopt;
    mm = *m;
    if (shape.with_seconds) {
      if (shape.colon && !SkipPlain(r.value, ":")) return std::nullopt;
      auto s = r.Digits(2);
      if (!s) return std::nullopt;
      ss = *s;
    }
  }
  // Hour 24 is still accepted, so the largest offset is 24:59:59 on either side. "-03:30" gives
  // -(3 * 3600 + 30 * 60) = -12600.
  if (*hh > 24 || mm > 59 || ss > 59) return std::nullopt;
  return sign * (*hh * 3600 + mm * 60 + ss);
}

// A zone abbreviation: three to five upper-case letters, or "GMT" with an offset.
std::optional<std::string> ReadAbbrev(Reader& r) {
  // Stops after five capitals; a sixth stays in the text for the next element.
  size_t n = 0;
  while (n < r.value.size() && n < 5 && r.value[n] >= 'A' && r.value[n] <= 'Z') ++n;
  if (n < 3) return std::nullopt;
  std::string name(r.value.substr(0, n));
  r.value.remove_prefix(n);
  return name;
}

}  // namespace

std::optional<Time> TryParse(const Layout& layout, std::string_view text, const Zone& zone,
                             ParseFailure* failure) {
  Reader r{text};
  // -1 marks a month, day or day of the year that the text did not give. The year defaults to 0,
  // which counts as a leap year below, so "02-29" without a year is accepted.
  int year = 0, month = -1, day = -1, yearday = -1, hour = 0, minute = 0, second = 0, nanosecond = 0;
  bool pm_set = false, pm = false;
  std::optional<int> offset;          // seconds east, from the text
  std::optional<std::string> abbrev;  // zone abbreviation, from the text
  bool utc_designator = false;        // "Z" or "UTC"

  // Answers the empty result itself, so that a failing step can store its message and return in
  // one statement. Callers not interested in the message pass a null failure.
  auto fail = [&](std::string message) -> std::optional<Time> {
    if (failure) failure->message = std::move(message);
    return std::nullopt;
  };
  auto out_of_range = [&](const char* field) {
    return fail(format::Sprintf("parsing time %q: %s out of range", std::string(text), field));
  };

  const auto& elements = layout.elements();
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto& e = elements[i];
    // Kept because a failing step may have taken part of the text already; the message quotes what
    // stood at the start of the element.
    std::string_view before = r.value;
    bool ok = true;
    // Names a field that was read well but holds a value out of its range. It is reported after
    // the switch, which keeps it apart from text that cannot be read.
    const char* range = nullptr;
    switch (e.kind) {
      case Kind::kPlain: ok = SkipPlain(r.value, e.text); break;
      case Kind::kLongYear: {
        auto v = r.Digits(4);
        ok = v.has_value();
        if (ok) year = *v;
        break;
      }
      case Kind::kYear: {
        auto v = r.Digits(2);
        ok = v.has_value();
        // Two-digit years cover 1969 to 2068: 69 gives 1969 and 68 gives 2068.
        if (ok) year = *v >= 69 ? 1900 + *v : 2000 + *v;
        break;
      }
      case Kind::kZeroMonth:
      case Kind::kNumMonth: {
        auto v = r.Number(e.kind == Kind::kZeroMonth);
        ok = v.has_value();
        if (ok) month = *v;
        if (ok && (month < 1 || month > 12)) range = "month";
        break;
      }
      case Kind::kMonthName:
      case Kind::kLongMonthName: {
        auto v = r.Name(kMonthNames, e.kind == Kind::kMonthName ? 3 : 0);
        ok = v.has_value();
        if (ok) month = *v + 1;
        break;
      }
      case Kind::kWeekDay:
      // The weekday must be a valid name but is then dropped; it is not compared with the date.
      case Kind::kLongWeekDay: ok = r.Name(kDayNames, e.kind == Kind::kWeekDay ? 3 : 0).has_value(); break;
      case Kind::kZeroDay:
      case Kind::kDay:
      case Kind::kUnderDay: {
        if (e.kind == Kind::kUnderDay && !r.value.empty() && r.value[0] == ' ') r.value.remove_prefix(1);
        auto v = r.Number(e.kind == Kind::kZeroDay);
        ok = v.has_value();
        // Not checked here, since the length of the month depends on a month and year that may
        // come later in the text.
        if (ok) day = *v;
        break;
      }
      case Kind::kZeroYearDay:
      case Kind::kUnderYearDay: {
        while (e.kind == Kind::kUnderYearDay && !r.value.empty() && r.value[0] == ' ') r.value.remove_prefix(1);
        auto v = r.Digits(3);
        ok = v.has_value();
        if (ok) yearday = *v;
        // 366 passes for now; whether the year has that many days is decided after the loop.
        if (ok && (yearday < 1 || yearday > 366)) range = "day-of-year";
        break;
      }
      case Kind::kHour: {
        auto v = r.Number(false);
        ok = v.has_value();
        if (ok) hour = *v;
        if (ok && hour >= 24) range = "hour";
        break;
      }
      case Kind::kZeroHour12:
      case Kind::kHour12: {
        auto v = r.Number(e.kind == Kind::kZeroHour12);
        ok = v.has_value();
        if (ok) hour = *v;
        if (ok && hour > 12) range = "hour";
        break;
      }
      case Kind::kZeroMinute:
      case Kind::kMinute: {
        auto v = r.Number(e.kind == Kind::kZeroMinute);
        ok = v.has_value();
        if (ok) minute = *v;
        if (ok && minute >= 60) range = "minute";
        break;
      }
      case Kind::kZeroSecond:
      case Kind::kSecond: {
        auto v = r.Number(e.kind == Kind::kZeroSecond);
        ok = v.has_value();
        if (!ok) break;
        second = *v;
        // Second 60 is refused, so leap seconds cannot be read.
        if (second >= 60) {
          range = "second";
          break;
        }
        // A fraction may follow the seconds even where the layout holds none.
        bool next_is_fraction = i + 1 < elements.size() && (elements[i + 1].kind == Kind::kFraction0 ||
                                                            elements[i + 1].kind == Kind::kFraction9);
        // With the layout "05" the text "12.5" gives second 12 and 500000000 ns. When a fraction
        // element comes next, the digits are left to it. A separator without a digit behind it is
        // not taken, as it may be plain text of the layout.
        if (!next_is_fraction && r.value.size() >= 2 && (r.value[0] == '.' || r.value[0] == ',') &&
            IsDigitAt(r.value, 1)) {
          size_t n = 2;
          while (IsDigitAt(r.value, n)) ++n;
          nanosecond = *r.Fraction(n);
        }
        break;
      }
      case Kind::kPM:
      case Kind::kLowerPM: {
        std::string_view p = r.value.substr(0, 2);
        ok = p.size() == 2;
        if (!ok) break;
        // Either case is accepted whichever notation the layout uses, but not a mixed "Pm".
        if (p == "PM" || p == "pm") {
          pm = true;
        } else if (p != "AM" && p != "am") {
          ok = false;
          break;
        }
        pm_set = true;
        r.value.remove_prefix(2);
        break;
      }
      case Kind::kFraction0: {
        // One more than the digits for the separator. The count is exact: with ".000" the text
        // ".1234" leaves "4" behind, which the next element or the final check then meets.
        auto v = r.Fraction(static_cast<size_t>(e.digits) + 1);
        ok = v.has_value();
        if (ok) nanosecond = *v;
        break;
      }
      case Kind::kFraction9: {
        // Any number of digits (the first nine count), or no fraction at all.
        if (r.value.size() < 2 || (r.value[0] != '.' && r.value[0] != ',') || !IsDigitAt(r.value, 1)) break;
        size_t n = 1;
        while (IsDigitAt(r.value, n)) ++n;
        nanosecond = *r.Fraction(n);
        break;
      }
      case Kind::kZoneName: {
        // Tested before ReadAbbrev, which would take "UTC" as a mere name; here it fixes the
        // offset at 0.
        if (r.value.size() >= 3 && r.value.substr(0, 3) == "UTC") {
          r.value.remove_prefix(3);
          offset = 0;
          utc_designator = true;
          break;
        }
        abbrev = ReadAbbrev(r);
        ok = abbrev.has_value();
        break;
      }
      default: {  // numeric offsets, "Z" for UTC in the ISO forms
        // "Z" counts only in the forms written with Z; the forms with "-07" require a sign and
        // digits.
        if (ShapeOf(e.kind).iso && !r.value.empty() && r.value[0] == 'Z') {
          r.value.remove_prefix(1);
          offset = 0;
          utc_designator = true;
          break;
        }
        offset = ReadOffset(r, e.kind);
        ok = offset.has_value();
        break;
      }
    }
    if (!ok) {
      // Nothing was left when the element began, so the message says that text is missing.
      if (before.empty()) {
        return fail(format::Sprintf("parsing time %q as %q: cannot parse %q as %q: text missing",
                                    std::string(text), layout.String(), std::string(before), Notation(e)));
      }
      return fail(format::Sprintf("parsing time %q as %q: cannot parse %q as %q", std::string(text),
                                  layout.String(), std::string(before), Notation(e)));
    }
    if (range) return out_of_range(range);
  }
  if (!r.value.empty()) {
    return fail(format::Sprintf("parsing time %q: extra text: %q", std::string(text), std::string(r.value)));
  }

  // Done after the loop because the mark may stand before the hour. 12 AM becomes 0, 12 PM stays
  // 12 and 3 PM becomes 15.
  if (pm_set) {
    if (pm && hour < 12) hour += 12;
    if (!pm && hour == 12) hour = 0;
  }
  if (yearday >= 0) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (yearday > (leap ? 366 : 365)) return out_of_range("day-of-year");
    // Walks through the months until the rest fits: day 60 leaves 29 after January, which is 29
    // February in a leap year and 1 March in others.
    int m = 1, d = yearday;
    while (d > DaysIn(m, year)) d -= DaysIn(m++, year);
    // A month or day given beside the day of the year must agree with it.
    if ((month >= 0 && month != m) || (day >= 0 && day != d)) return out_of_range("day-of-year");
    month = m;
    day = d;
  }
  if (month < 0) month = 1;
  if (day < 0) day = 1;
  // Has to follow the defaults above, so that the month is a valid index for DaysIn. Catches 30
  // February as well as a day read as 0.
  if (day < 1 || day > DaysIn(month, year)) return out_of_range("day");

  if (offset) {
    Time utc = Time::Date(year, month, day, hour, minute, second, nanosecond, Zone::UTC());
    // The clock was taken as if it were UTC, so the offset is subtracted: 12:00 at +08:00 becomes
    // 04:00 UTC.
    auto secs = utc.whole_seconds() - std::chrono::seconds(*offset);
    // The caller's zone is kept when it has this very offset at that moment. It is asked for the
    // moment itself because a zone's offset may change over the year.
    if (zone.At(secs).seconds == *offset) return Time(secs, nanosecond, zone);
    if (utc_designator) return Time(secs, nanosecond, Zone::UTC());
    return Time(secs, nanosecond, Zone::Fixed("", *offset));
  }
  if (abbrev) {
    // An abbreviation the zone uses at that time keeps the zone; others are taken as UTC
    // under that name, since abbreviations alone do not tell an offset.
    Time local = Time::Date(year, month, day, hour, minute, second, nanosecond, zone);
    // The text's clock is first placed in the caller's zone, since the abbreviation in use can
    // depend on the date.
    if (local.Fields().offset.abbrev == *abbrev) return local;
    Time utc = Time::Date(year, month, day, hour, minute, second, nanosecond, Zone::UTC());
    return utc.In(Zone::Fixed(*abbrev, 0));
  }
  // Neither offset nor abbreviation in the text: the clock is that of the caller's zone.
  return Time::Date(year, month, day, hour, minute, second, nanosecond, zone);
}

Time Parse(const Layout& layout, std::string_view text, const Zone& zone) {
  ParseFailure failure;
  auto t = TryParse(layout, text, zone, &failure);
  // Every failing path of TryParse goes through its fail lambda, so the message is filled whenever
  // the result is empty.
  if (!t) throw std::runtime_error(failure.message);
  return std::move(*t);
}

}  // namespace util::timex
