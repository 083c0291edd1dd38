/*
 * Picks a layout from the shape of a time text, and reads and writes times with it. Detection goes
 * by length and a few marker characters, not by the digits, so it can return a layout that the
 * text does not fit; that shows when Parse throws. Service texts enter at FormatTimeFormat and
 * spreadsheet cells at CellLayout, and both use WithTail for what follows the seconds. The tail
 * can be copied into the layout, so a layout belongs to the text it was picked from.
 */
#include "lib/util/time_text.h"

#include <ctime>
#include <vector>

namespace util::timex {

namespace {

// Empty parts are kept and even "" gives one part, so callers can use p[0] unchecked. The parts
// point into s and must not outlive its characters.
std::vector<std::string_view> SplitAll(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool Holds(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// The tail after the clock: fraction, "Z" or a six-character offset, by text length.
// z_length is the length with "Z" and no fraction (20), offset_length with an offset (25).
Layout WithTail(Layout base, std::string_view data) {
  size_t n = data.size();
  if (Holds(data, 'Z')) {
    if (n == 20) return base.AppendCopied("Z");
    if (n <= 21) return base;
    // 21 is 19 characters of date and clock, the point and the "Z": "2023-05-01T08:00:00.123Z" has
    // 24, so 3 digits.
    return base.AppendFraction(static_cast<int>(n - 21)).AppendCopied("Z");
  }
  if (n == 25) return base.AppendCopied(data.substr(19, 6));
  if (n <= 26) return base;
  // 26 counts the 19, the point and six offset characters, so a text of 29 has 3 digits.
  return base.AppendFraction(static_cast<int>(n - 26)).AppendCopied(data.substr(n - 6));
}

// Spreadsheet cell elements by the length of the part they stand for.
std::string_view CellYear(std::string_view p) {
  switch (p.size()) {
    case 1: return "6";  // only a year written as the single digit 6 fits
    case 2: return "06";
    case 4: return "2006";
    default: return "";
  }
}
std::string_view CellMonth(std::string_view p) { return p.size() == 1 ? "1" : p.size() == 2 ? "01" : ""; }
std::string_view CellDay(std::string_view p) { return p.size() == 1 ? "2" : p.size() == 2 ? "02" : ""; }
std::string_view CellYearAtEnd(std::string_view p) { return p.size() == 1 ? "6" : p.size() == 2 ? "06" : ""; }
std::string_view CellHour(std::string_view p) { return p.size() == 1 || p.size() == 2 ? "15" : ""; }
std::string_view CellMinute(std::string_view p) { return p.size() == 1 ? "4" : p.size() == 2 ? "04" : ""; }
std::string_view CellSecond(std::string_view p) { return p.size() == 1 ? "5" : p.size() == 2 ? "05" : ""; }

std::string CellDate(std::string_view piece, char sep) {
  auto p = SplitAll(piece, sep);
  // A string and not the char itself, because "2006" + sep would be pointer arithmetic.
  std::string s(1, sep);
  switch (p.size()) {
    case 1: return std::string(CellYear(p[0]));
    case 2: return std::string(CellYear(p[0])) + s + std::string(CellMonth(p[1]));
    case 3:
      // Four characters in front mark year-first order: "2023/1/2" gives "2006/1/2", while
      // "1/2/06" is taken as month, day, year.
      if (p[0].size() == 4) return "2006" + s + std::string(CellMonth(p[1])) + s + std::string(CellDay(p[2]));
      return std::string(CellMonth(p[0])) + s + std::string(CellDay(p[1])) + s + std::string(CellYearAtEnd(p[2]));
    default: return "";
  }
}

std::string CellClock(std::string_view piece) {
  auto p = SplitAll(piece, ':');
  switch (p.size()) {
    case 1: return std::string(CellHour(p[0]));
    case 2: return std::string(CellHour(p[0])) + ":" + std::string(CellMinute(p[1]));
    case 3:
      return std::string(CellHour(p[0])) + ":" + std::string(CellMinute(p[1])) + ":" +
             std::string(CellSecond(p[2]));
    default: return "";
  }
}

// The procedure shared by the two cell detections; slash tells the "/" form.
Layout CellLayout(std::string_view data, bool slash) {
  char sep = slash ? '/' : '-';
  Layout layout;
  if (Holds(data, 'T')) {
    layout = Layout(slash ? "2006/01/02T15:04:05" : "2006-01-02T15:04:05");
  } else {
    auto pieces = SplitAll(data, ' ');
    if (pieces.size() == 1) {
      // With no clock in the cell, the blank after the date matches the end of the text.
      layout = Layout(CellDate(pieces[0], sep) + " ");
    } else if (pieces.size() == 2) {
      layout = Layout(CellDate(pieces[0], sep) + " " + CellClock(pieces[1]));
    } else {
      layout = Layout(" ");
    }
  }
  if (data.size() == 10) return Layout(slash ? "2006/01/02" : "2006-01-02");
  // Without "Z" or ":" there is no clock, so the lengths that WithTail goes by would mean nothing.
  if (slash && !Holds(data, 'Z') && !Holds(data, ':')) return layout;
  return WithTail(std::move(layout), data);
}

}  // namespace

Layout FormatTimeFormat(std::string_view data) {
  // Read once: this runs for nearly every time text the service reads.
  static const Layout kYear("2006"), kMonth("2006-01"), kDay("2006-01-02");
  static const Layout kWithT("2006-01-02T15:04:05"), kWithBlank("2006-01-02 15:04:05");
  switch (data.size()) {
    case 4: return kYear;
    case 7: return kMonth;
    case 10: return kDay;
    default: break;
  }
  // WithTail takes its base by value, so it appends to a copy and the shared static layouts stay
  // unchanged.
  return WithTail(Holds(data, 'T') ? kWithT : kWithBlank, data);
}

Layout FormatTimeFormatSlash(std::string_view data) { return CellLayout(data, true); }
Layout FormatTimeFormatMDY(std::string_view data) { return CellLayout(data, false); }

std::unique_ptr<Time> ConvertStringToTime(const Layout& layout, std::string_view value, const Zone& location) {
  return std::make_unique<Time>(Parse(layout, value, location));
}

Time GetUTCTimeNow(const Time& data) { return data.In(Zone::Fixed("UTC", 0)); }

std::string GetFormatTimeSpanString(int64_t span) {
  std::string out;
  auto part = [&out](int64_t count, const char* unit) {
    if (count == 0) return;
    out += std::to_string(count);
    out += unit;
  };
  // 90061 seconds give 1 day, 25 % 24 = 1 hour, 1501 % 60 = 1 minute and 1 second. Division
  // truncates toward zero, so -61 gives "-1分-1秒".
  part(span / 86400, "天");
  part(span / 3600 % 24, "小时");
  part(span / 60 % 60, "分");
  part(span % 60, "秒");
  return out;
}

std::string FormatRFC3339(const Time& t) {
  static const Layout layout(kRFC3339NanoLayout);
  return Format(t, layout);
}

Time ParseRFC3339(std::string_view text) {
  // Only the layout is kept between calls; the local zone is asked for each time.
  static const Layout layout(kRFC3339Layout);
  return Parse(layout, text, Zone::Local());
}

std::string LocalClockText(std::time_t t, const char* format) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  // strftime returns 0 when the result and its terminator do not fit into the 64 bytes, and the
  // returned string is then empty.
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

}  // namespace util::timex
