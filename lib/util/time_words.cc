/*
 * Turns time words into local time texts and rewrites filters with them. Convert() is the centre:
 * it breaks now into local calendar fields, then tries the fixed words, the "now" forms, the forms
 * led by 前, 后 or 当前, and last a plain time. Calendar works out the bounds, and Range(),
 * NullRange() and Single() pack them into a DynamicTime. GenerateDynamicFormatTime() and
 * ResolveTimeWord() differ in how they answer a text that is no time at all. The filter functions
 * read the clock once per call, so the values of one filter share the same now.
 */
#include "lib/util/time_words.h"

#include <array>
#include <optional>
#include <vector>

#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/numbers.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace util::timeword {

namespace {

using timex::Civil;
using timex::Time;
using timex::Zone;

enum class Unit { kSecond, kMinute, kHour, kDay, kWeek, kMonth, kQuarter, kYear };

struct UnitName {
  Unit unit;
  std::string_view word;
  char letter;
};
// Words serve the Chinese forms and letters the "now" forms. Letters are case-sensitive: 'm' is a
// minute and 'M' a month.
constexpr std::array<UnitName, 8> kUnits = {{{Unit::kSecond, "秒", 's'},
                                             {Unit::kMinute, "分", 'm'},
                                             {Unit::kHour, "时", 'h'},
                                             {Unit::kDay, "天", 'd'},
                                             {Unit::kWeek, "周", 'w'},
                                             {Unit::kMonth, "月", 'M'},
                                             {Unit::kQuarter, "季度", 'Q'},
                                             {Unit::kYear, "年", 'Y'}}};

constexpr std::array<std::string_view, 14> kStandardTimeFields = {
    "time",       "startTime",  "endTime",     "createTime",  "createTime_default", "updateTime",  "modifyTime",
    "handleTime", "printTime",  "exportTime",  "processTime", "timeoutTime",        "confirmTime", "connectTime"};

// The whole word must match, so the "光年" left over from "前3光年" is not taken for a year.
std::optional<Unit> UnitOfWord(std::string_view word) {
  for (const auto& u : kUnits) {
    if (u.word == word) return u.unit;
  }
  return std::nullopt;
}

std::optional<Unit> UnitOfLetter(std::string_view letter) {
  if (letter.size() != 1) return std::nullopt;
  for (const auto& u : kUnits) {
    if (u.letter == letter[0]) return u.unit;
  }
  return std::nullopt;
}

bool Holds(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string RemoveAll(std::string_view s, std::string_view part) {
  std::string out;
  size_t start = 0;
  // An empty part is found at start without moving on, so without the first test the loop would
  // not end.
  for (size_t at; !part.empty() && (at = s.find(part, start)) != std::string_view::npos; start = at + part.size()) {
    out.append(s.substr(start, at - start));
  }
  out.append(s.substr(start));
  return out;
}

// Blanks in a row give empty parts, and "now - 1 d" gives four, which the callers reject by count
// or by content. The parts are views into s and must not outlive it.
std::vector<std::string_view> SplitBlanks(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ' ') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// N of a relative form: the first number of the text, which must be whole.
struct Count {
  // The text is kept beside the number because callers cut it out of the word to find the unit:
  // "1d" without "1" leaves "d". A sign belongs to it, as in "前-1天".
  int64_t n;
  std::string text;
};
Count CountOf(std::string_view s) {
  // Counts stay far below the integer limits, so that steps of weeks and quarters cannot
  // overflow; larger ones lie beyond the calendar anyway.
  constexpr int64_t kMaxCount = 1000000000000;
  std::string text = number::GetNumberExp(s);
  int64_t n = 0;
  try {
    // A parse failure is rethrown as BadCount so that the caller also learns which part held the
    // number.
    n = number::ParseInt(text);
  } catch (const std::exception& e) {
    throw BadCount(std::string(s), e.what());
  }
  if (n > kMaxCount || n < -kMaxCount) {
    throw BadCount(std::string(s), format::Sprintf("parsing %q: value out of range", text));
  }
  return {n, text};
}

std::string TimeText(const Time& t) {
  static const timex::Layout layout(timex::kDateTimeLayout);
  return timex::Format(t, layout);
}

// The calendar of one conversion: now to the second, and its fields in the local zone.
struct Calendar {
  // The fields are already in zone. Nanoseconds are dropped by Date() below, so results fall on
  // whole seconds.
  Civil now;
  Zone zone;

  Time Date(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) const {
    return Time::Date(y, mo, d, h, mi, s, 0, zone);
  }
  Time Now() const { return Date(now.year, now.month, now.day, now.hour, now.minute, now.second); }

  // S(u) + k u, calendar arithmetic from the start of the current unit.
  Time Aligned(Unit u, int64_t k) const {
    const Civil& c = now;
    switch (u) {
      case Unit::kSecond: return Date(c.year, c.month, c.day, c.hour, c.minute, c.second + k);
      case Unit::kMinute: return Date(c.year, c.month, c.day, c.hour, c.minute + k, 0);
      case Unit::kHour: return Date(c.year, c.month, c.day, c.hour + k, 0, 0);
      case Unit::kDay: return Date(c.year, c.month, c.day + k, 0, 0, 0);
      case Unit::kWeek: {
        // Sunday 7 May 2023 has weekday 0, so back is 6 and the week starts on 1 May.
        int back = (c.weekday + 6) % 7;  // days since Monday; Sunday counts 6
        return Date(c.year, c.month, c.day - back + 7 * k, 0, 0, 0);
      }
      case Unit::kMonth: return Date(c.year, c.month + k, 1, 0, 0, 0);
      // May gives (5 - 1) / 3 * 3 + 1 = 4, so its quarter starts in April. With k = 3 the month is
      // 13, which Time::Date carries into January of the next year.
      case Unit::kQuarter: return Date(c.year, (c.month - 1) / 3 * 3 + 1 + 3 * k, 1, 0, 0, 0);
      case Unit::kYear: return Date(c.year + k, 1, 1, 0, 0, 0);
    }
    return Now();
  }

  // now + k u, keeping every smaller part.
  Time Exact(Unit u, int64_t k) const {
    const Civil& c = now;
    switch (u) {
      case Unit::kSecond: return Date(c.year, c.month, c.day, c.hour, c.minute, c.second + k);
      case Unit::kMinute: return Date(c.year, c.month, c.day, c.hour, c.minute + k, c.second);
      case Unit::kHour: return Date(c.year, c.month, c.day, c.hour + k, c.minute, c.second);
      case Unit::kDay: return Date(c.year, c.month, c.day + k, c.hour, c.minute, c.second);
      case Unit::kWeek: return Date(c.year, c.month, c.day + 7 * k, c.hour, c.minute, c.second);
      // A day the target month lacks runs over: one month back from 31 March 2023 asks for 31
      // February and gives 3 March.
      case Unit::kMonth: return Date(c.year, c.month + k, c.day, c.hour, c.minute, c.second);
      case Unit::kQuarter: return Date(c.year, c.month + 3 * k, c.day, c.hour, c.minute, c.second);
      case Unit::kYear: return Date(c.year + k, c.month, c.day, c.hour, c.minute, c.second);
    }
    return Now();
  }
};

enum class Direction { kCurrent, kPrevious, kNext };

DynamicTime Range(const Time& start, const Time& end) {
  DynamicTime r;
  r.time_map["$gte"] = TimeText(start);
  r.time_map["$lt"] = TimeText(end);
  return r;
}

// The map has entries although both are null, so callers treat it as a range. A default
// DynamicTime has an empty map and stands for a single null instead.
DynamicTime NullRange() {
  DynamicTime r;
  r.time_map["$gte"] = nullptr;
  r.time_map["$lt"] = nullptr;
  return r;
}

DynamicTime Single(const Time& t) {
  DynamicTime r;
  r.query_time = TimeText(t);
  return r;
}

// The range of a relative form; seconds are always exact.
DynamicTime RelativeRange(const Calendar& cal, Direction dir, Unit u, int64_t n, bool exact) {
  if (u == Unit::kSecond) exact = true;
  switch (dir) {
    // The count plays no part here: the range runs from the start of the current unit to the start
    // of the next.
    case Direction::kCurrent: return u == Unit::kSecond ? Range(cal.Now(), cal.Exact(u, 1)) : Range(cal.Aligned(u, 0), cal.Aligned(u, 1));
    case Direction::kPrevious:
      // Unless exact, the range ends where the current unit starts, so the running unit is left
      // out: "前1天" on 17 May covers 16 May alone.
      return exact ? Range(cal.Exact(u, -n), cal.Now()) : Range(cal.Aligned(u, -n), cal.Aligned(u, 0));
    case Direction::kNext:
      // Unless exact, the running unit counts as the first: "后2分" at 10:20:30 covers 10:20:00 up
      // to 10:22:00.
      return exact ? Range(cal.Now(), cal.Exact(u, n)) : Range(cal.Aligned(u, 0), cal.Aligned(u, n));
  }
  return NullRange();
}

std::optional<Direction> SignOf(std::string_view part) {
  if (part == "-") return Direction::kPrevious;
  if (part == "+") return Direction::kNext;
  return std::nullopt;
}

void WarnMalformed(std::string_view origin) {
  logger::Warnf("时间条件[%s]无法识别,按空值查询", std::string(origin));
}

// "nowinstant M", "nowinstant - 1d": a single time.
DynamicTime InstantForm(const Calendar& cal, const std::vector<std::string_view>& parts, std::string_view origin) {
  // A single-time form answers with a single null, not with null bounds, since its reader expects
  // one value.
  auto malformed = [&] {
    WarnMalformed(origin);
    return DynamicTime{};
  };
  if (parts.size() == 2) {
    auto u = UnitOfLetter(parts[1]);
    if (!u) return malformed();
    return Single(*u == Unit::kSecond ? cal.Now() : cal.Aligned(*u, 0));
  }
  if (parts.size() != 3) return malformed();
  auto dir = SignOf(parts[1]);
  if (!dir) return malformed();
  // The count is read before the unit, so a bad number throws BadCount even when the unit is
  // unknown too.
  Count count = CountOf(parts[2]);
  auto u = UnitOfLetter(RemoveAll(parts[2], count.text));
  if (!u) return malformed();
  int64_t k = *dir == Direction::kNext ? count.n : -count.n;
  // The result is the start of the unit reached: "nowinstant + 2h" at 10:20:30 gives 12:00:00.
  return Single(*u == Unit::kSecond ? cal.Exact(*u, k) : cal.Aligned(*u, k));
}

// "now h", "now - 1d", "nowzero + 2M": a range.
DynamicTime NowForm(const Calendar& cal, const std::vector<std::string_view>& parts, std::string_view origin) {
  if (parts.size() == 2) {
    auto u = UnitOfLetter(parts[1]);
    // "now -1d" ends up here as well: without the second blank, "-1d" stands where a unit letter
    // should.
    if (!u) {
      WarnMalformed(origin);
      return NullRange();
    }
    return RelativeRange(cal, Direction::kCurrent, *u, 0, false);
  }
  auto dir = parts.size() == 3 ? SignOf(parts[1]) : std::nullopt;
  // A wrong shape or sign answers a single null, while an unknown unit answers null bounds. The
  // tests hold both answers fixed.
  if (!dir) {
    WarnMalformed(origin);
    return DynamicTime{};
  }
  Count count = CountOf(parts[2]);
  auto u = UnitOfLetter(RemoveAll(parts[2], count.text));
  if (!u) {
    WarnMalformed(origin);
    return NullRange();
  }
  // Exact only when the first part is just "now". "nowzero", or another first part, gives whole
  // units.
  return RelativeRange(cal, *dir, *u, count.n, parts[0] == "now");
}

// "当前季度", "前3天", "后2分当前": a range.
DynamicTime WordForm(const Calendar& cal, Direction dir, std::string_view origin) {
  constexpr std::string_view kCurrentWord = "当前";
  // 当前 at the end asks for an exact range: "后2分当前" starts at the present second. At the front it
  // only names the current unit.
  bool exact = origin.size() >= kCurrentWord.size() && origin.substr(origin.size() - kCurrentWord.size()) == kCurrentWord;
  // Goes before the cuts below because 当前 contains 前. "后2分当前" becomes "后2分", and without "后2" the
  // unit "分" is left.
  std::string text = RemoveAll(origin, kCurrentWord);
  int64_t n = 0;
  std::string unit_word = text;
  if (dir != Direction::kCurrent) {
    Count count = CountOf(text);
    n = count.n;
    unit_word = RemoveAll(RemoveAll(text, "前" + count.text), "后" + count.text);
  }
  auto u = UnitOfWord(unit_word);
  if (!u) {
    WarnMalformed(origin);
    return NullRange();
  }
  return RelativeRange(cal, dir, *u, n, exact);
}

// The whole text must match. A range spans one unit starting at the offset: 昨天 has -1 and runs
// from the start of yesterday to the start of today.
std::optional<DynamicTime> FixedWord(const Calendar& cal, std::string_view word) {
  struct Fixed {
    std::string_view word;
    Unit unit;
    int from;
  };
  static constexpr std::array<Fixed, 8> kFixed = {{{"今天", Unit::kDay, 0},
                                                   {"昨天", Unit::kDay, -1},
                                                   {"明天", Unit::kDay, 1},
                                                   {"本周", Unit::kWeek, 0},
                                                   {"上周", Unit::kWeek, -1},
                                                   {"今年", Unit::kYear, 0},
                                                   {"去年", Unit::kYear, -1},
                                                   {"明年", Unit::kYear, 1}}};
  for (const auto& f : kFixed) {
    if (f.word == word) return Range(cal.Aligned(f.unit, f.from), cal.Aligned(f.unit, f.from + 1));
  }
  return std::nullopt;
}

// The replacement rule: a converted text becomes its range or single value; a failure is
// logged and leaves the text.
void Replace(json::value& v, const Time& now) {
  try {
    // The view points into the string held by v, so v is assigned only once the conversion is
    // complete. If it throws, v is untouched.
    DynamicTime r = GenerateDynamicFormatTime(now, v.get_string());
    // Null bounds count as a map too, so a word with an unknown unit is replaced by an object of
    // nulls and does not stay as text.
    if (!r.time_map.empty()) {
      v = std::move(r.time_map);
    } else {
      v = std::move(r.query_time);
    }
  } catch (const std::exception& e) {
    // The text is data, never a format.
    logger::Errorf("%s", e.what());
  }
}

// The answer of a form not understood, as the caller reads it.
DynamicTime Unreadable(DynamicTime r, Unread unread) {
  if (unread == Unread::kNull) return r;
  // Bounds that were understood are texts and pass through unchanged; only null ones become empty
  // texts.
  for (auto& entry : r.time_map) {
    if (entry.value().is_null()) entry.value() = "";
  }
  if (r.time_map.empty() && r.query_time.is_null()) r.query_time = "";
  return r;
}

// Every form; nothing for a text that is no time word and does not read as a time.
std::optional<DynamicTime> Convert(const Time& now, std::string_view origin_time) {
  // Moving to the local zone comes first, as it decides which day, week or year now belongs to.
  Calendar cal{now.In(Zone::Local()).Fields(), Zone::Local()};
  if (auto fixed = FixedWord(cal, origin_time)) return *fixed;
  if (origin_time.empty()) return DynamicTime{};

  std::vector<std::string_view> parts = SplitBlanks(origin_time);
  // A parenthesis marks a text such as "now() - 1d" as none of the "now" forms, and it falls
  // through to the plain parse.
  bool has_paren = Holds(origin_time, "(");
  // Tested before "now", which "nowinstant" contains. A lone "now" has one part, matches neither
  // form and is tried as a plain time.
  if (parts.size() >= 2 && !has_paren && Holds(origin_time, "nowinstant")) return InstantForm(cal, parts, origin_time);
  if (parts.size() >= 2 && !has_paren && Holds(origin_time, "now")) return NowForm(cal, parts, origin_time);
  if (origin_time.starts_with("前")) return WordForm(cal, Direction::kPrevious, origin_time);
  if (origin_time.starts_with("后")) return WordForm(cal, Direction::kNext, origin_time);
  if (origin_time.starts_with("当前")) return WordForm(cal, Direction::kCurrent, origin_time);

  timex::ParseFailure ignored;
  auto t = timex::TryParse(timex::FormatTimeFormat(origin_time), origin_time, Zone::Local(), &ignored);
  if (!t) return std::nullopt;
  return Single(*t);
}

}  // namespace

bool IsTimeField(std::string_view key, const ColumnFormats& columns) {
  // A description outranks the standard names: createTime described with an empty format is not a
  // time field.
  if (auto it = columns.find(key); it != columns.end()) return !it->second.empty();
  for (std::string_view name : kStandardTimeFields) {
    if (name == key) return true;
  }
  return false;
}

// The base is initialised before the members, so the message is built from why before why is moved
// into error.
BadCount::BadCount(std::string part, std::string why)
    : std::runtime_error("时间周期转数字失败:" + why), text(std::move(part)), error(std::move(why)) {}

// Besides a parse failure, this can throw BadCount, or std::out_of_range when a count passes its
// own limit but leads beyond the calendar, as "前99999999999年" does.
DynamicTime GenerateDynamicFormatTime(const Time& now, std::string_view origin_time) {
  if (auto converted = Convert(now, origin_time)) return std::move(*converted);
  // Not a time either: the parse answers why.
  return Single(timex::Parse(timex::FormatTimeFormat(origin_time), origin_time, Zone::Local()));
}

// An empty optional and a null value differ: the first tells the caller to keep the text, the
// second is the answer to an empty or unreadable word under kNull.
std::optional<json::value> ResolveTimeWord(const Time& now, std::string_view text, Unread unread) {
  auto converted = Convert(now, text);
  if (!converted) return std::nullopt;
  DynamicTime r = Unreadable(std::move(*converted), unread);
  if (!r.time_map.empty()) return json::value(std::move(r.time_map));
  return std::move(r.query_time);
}

void ForEachTimeText(json::object& filter, const std::function<bool(std::string_view)>& is_time,
                     const std::function<void(json::value&)>& visit) {
  auto field = [&](std::string_view key, json::value& v) {
    if (!is_time(key)) return;
    // The kind of value is settled before visit() runs, so a range that visit() puts in place of a
    // text is not walked in the same pass. visit() may replace the value but must not add or
    // remove entries of the object being iterated.
    if (v.is_string()) {
      visit(v);
    } else if (v.is_object()) {
      for (auto& op : v.get_object()) {
        if (op.value().is_string()) visit(op.value());
      }
    }
  };
  for (auto& entry : filter) {
    field(entry.key(), entry.value());
    if (entry.key() != "$or" || !entry.value().is_array()) continue;
    for (auto& element : entry.value().get_array()) {
      if (!element.is_object()) continue;
      for (auto& inner : element.get_object()) {
        // Only "$and" is opened at this level. An "$or" inside an element goes to field() like
        // another key, so its contents are not searched.
        if (inner.key() != "$and") {
          field(inner.key(), inner.value());
          continue;
        }
        if (!inner.value().is_array()) continue;
        for (auto& condition : inner.value().get_array()) {
          if (!condition.is_object()) continue;
          for (auto& f : condition.get_object()) field(f.key(), f.value());
        }
      }
    }
  }
}

// A second run over the result changes nothing: the bounds written are full time texts that
// convert to themselves, and nulls are no texts.
void FormatDynamicTimeRangeMap(json::object* filter, const ColumnFormats& columns, const timex::Clock& clock) {
  const Time now = Time::Now(clock, Zone::Local());
  ForEachTimeText(
      *filter, [&](std::string_view key) { return IsTimeField(key, columns); },
      [&](json::value& v) { Replace(v, now); });
}

// Keys are not checked, so the caller must pass a document that belongs to a time field. A word
// that means a range is nested under its operator, as in {"$gte": {"$gte": ..., "$lt": ...}}.
void FormatDynamicTimeLoopMap(json::object* inner_time_map, const timex::Clock& clock) {
  const Time now = Time::Now(clock, Zone::Local());
  for (auto& entry : *inner_time_map) {
    if (entry.value().is_string()) Replace(entry.value(), now);
  }
}

}  // namespace util::timeword
