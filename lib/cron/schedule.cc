/*
 * Turns job expressions into schedules that answer the next run after a given instant. Parse takes
 * off an optional zone prefix; then "@every" becomes a fixed period, while descriptors and written
 * fields become six sets of allowed values. To find a run, a field schedule moves to the wall
 * clock of its zone, searches there for the next match and converts back, correcting for clock
 * shifts. Text that cannot be read ends in Fail, which throws ParseError with the whole expression
 * quoted.
 */
#include "lib/cron/schedule.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/format/sprintf.h"

namespace cron {
namespace {

using namespace std::chrono;
using util::timex::Zone;

// The inclusive range of one field. It checks single values, and it also supplies the ends of "*"
// and the upper end of "x/n".
struct Bounds {
  int min, max;
  const char* name;
  const std::array<std::string_view, 12>* names;  // names of min, min+1, ...; may be null
};

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
// Seven names in an array of twelve, so that both name tables share one type. The five left over
// are empty, and Value skips them so that an empty text does not match one.
constexpr std::array<std::string_view, 12> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

constexpr Bounds kSecond{0, 59, "second", nullptr};
constexpr Bounds kMinute{0, 59, "minute", nullptr};
constexpr Bounds kHour{0, 23, "hour", nullptr};
constexpr Bounds kDayOfMonth{1, 31, "day of month", nullptr};
constexpr Bounds kMonth{1, 12, "month", &kMonthNames};
constexpr Bounds kDayOfWeek{0, 6, "day of week", &kDayNames};

[[noreturn]] void Fail(std::string_view expression, std::string_view why) {
  throw ParseError(format::Sprintf("invalid job expression %q: %s", expression, why));
}

// The loop runs one past the end so that the last part is stored too. Without skip_empty an empty
// text gives one empty part, which is why Parse can read step_parts[0] unchecked. The parts are
// views into `s` and must not outlive it.
std::vector<std::string_view> Split(std::string_view s, char sep, bool skip_empty) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      if (!skip_empty || i > start) parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A field's allowed values as bits, and whether it was written as "*" or "?".
struct Field {
  // Bit v stands for the value v; the largest value of any field is 59, so 64 bits are enough.
  uint64_t bits = 0;
  bool any = false;
  bool Has(int v) const { return bits >> v & 1; }
};

struct FieldParser {
  std::string_view expression;
  const Bounds& b;

  int Value(std::string_view text) const {
    // Names are tried before numbers and count up from min: "Mar" has index 2 and gives month 1 +
    // 2 = 3.
    if (b.names != nullptr) {
      const std::string lower = Lower(text);
      for (size_t i = 0; i < b.names->size(); ++i) {
        if (!(*b.names)[i].empty() && (*b.names)[i] == lower) return b.min + static_cast<int>(i);
      }
    }
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The check on `end` refuses a number with something after it, such as "5x".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      Fail(expression, format::Sprintf("%q is not a %s", text, b.name));
    }
    if (v < b.min || v > b.max) {
      Fail(expression, format::Sprintf("%s %d is outside %d-%d", b.name, v, b.min, b.max));
    }
    return v;
  }

  Field Parse(std::string_view text) const {
    Field f;
    // Parts of a list add up in the same bits, so "1,10-12" allows 1, 10, 11 and 12. An empty
    // part, as in "1,,2", reaches Value and is refused there.
    for (std::string_view part : Split(text, ',', false)) {
      const auto step_parts = Split(part, '/', false);
      if (step_parts.size() > 2) Fail(expression, format::Sprintf("%q has more than one step", part));
      const std::string_view range = step_parts[0];
      int low = 0, high = 0;
      bool star = false;
      if (range == "*" || range == "?") {
        low = b.min;
        high = b.max;
        star = true;
      } else if (const size_t dash = range.find('-'); dash != std::string_view::npos) {
        low = Value(range.substr(0, dash));
        high = Value(range.substr(dash + 1));
        if (low > high) Fail(expression, format::Sprintf("range %q runs backwards", range));
      } else {
        low = high = Value(range);
      }
      int step = 1;
      if (step_parts.size() == 2) {
        const std::string_view s = step_parts[1];
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), step);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size() || step < 1) {
          Fail(expression, format::Sprintf("step %q is not a positive number", s));
        }
        // In the minute field "5/15" runs from 5 to 59 and allows 5, 20, 35 and 50.
        if (!star && low == high) high = b.max;  // "x/n": from x every n
      }
      for (int v = low; v <= high; v += step) f.bits |= uint64_t{1} << v;
      f.any = f.any || (star && step == 1);
    }
    return f;
  }
};

// Six fields on the wall clock of a zone.
class FieldSchedule : public Schedule {
 public:
  FieldSchedule(std::array<Field, 6> fields, std::optional<Zone> zone)
      : second_(fields[0]), minute_(fields[1]), hour_(fields[2]), dom_(fields[3]), month_(fields[4]),
        dow_(fields[5]), zone_(std::move(zone)) {}

  Instant Next(Instant after) const override {
    // Without a zone in the expression the local zone is looked up on each call, not fixed when
    // the expression was parsed.
    const Zone zone = zone_ ? *zone_ : Zone::Local();
    const sys_seconds from = floor<seconds>(after);
    // Starts at the next whole second, so a run at `after` itself is not answered again.
    seconds wall = Wall(zone, from) + seconds(1);
    for (;;) {
      const std::optional<seconds> w = NextWall(wall);
      if (!w) return Instant::max();
      sys_seconds at = zone.ToSys(*w);
      // A wall time that does not survive the round trip was skipped by a forward shift. A job for
      // 02:30 on a day when the clock goes from 02:00 to 03:00 then runs at the shift, 03:00.
      if (Wall(zone, at) != *w) at = GapEnd(zone, at);
      if (at > from) return at;
      wall = *w + seconds(1);  // the second pass of a repeated hour
    }
  }

 private:
  static seconds Wall(const Zone& zone, sys_seconds at) {
    return at.time_since_epoch() + seconds(zone.At(at).seconds);
  }

  // `at` lies just past a forward shift; the shift's instant is the first existing time.
  static sys_seconds GapEnd(const Zone& zone, sys_seconds at) {
    const int offset = zone.At(at).seconds;
    // Bisects on the offset while keeping it different at `low` and equal at `high`. The 93600
    // seconds shrink to one in at most 17 halvings, and `high` is then the first second of the new
    // offset.
    sys_seconds low = at - hours(26), high = at;  // the offset at `low` differs, at `high` not
    while (high - low > seconds(1)) {
      const sys_seconds mid = low + (high - low) / 2;
      (zone.At(mid).seconds == offset ? high : low) = mid;
    }
    return high;
  }

  bool DayMatches(const year_month_day& ymd, weekday wd) const {
    const bool dom = dom_.Has(static_cast<int>(unsigned(ymd.day())));
    const bool dow = dow_.Has(static_cast<int>(wd.c_encoding()));
    // With one field unrestricted, the other decides alone. With both restricted, either is
    // enough: day 13 together with weekday 5 matches every 13th and every Friday.
    if (dom_.any || dow_.any) return dom && dow;
    return dom || dow;
  }

  // The first matching wall-clock time at or after `wall` (seconds of the zone's clock).
  std::optional<seconds> NextWall(seconds wall) const {
    sys_days day = floor<days>(sys_seconds(wall));
    seconds tod = sys_seconds(wall) - day;
    int h = static_cast<int>(tod.count() / 3600), m = static_cast<int>(tod.count() / 60 % 60),
        s = static_cast<int>(tod.count() % 60);
    // Ends the search for dates that do not exist, such as 30 February; Next then answers
    // Instant::max().
    const sys_days limit = day + days(5 * 366);
    while (day <= limit) {
      const year_month_day ymd(day);
      if (!month_.Has(static_cast<int>(unsigned(ymd.month())))) {
        // Skips the rest of a month that is not allowed. Going through day 1 keeps the date valid
        // when the month is added, which the 31st would not.
        day = sys_days(year_month_day(ymd.year() / ymd.month() / 1) + months(1));
        h = m = s = 0;
        continue;
      }
      if (DayMatches(ymd, weekday(day))) {
        // Only the first day is searched from the time in `wall`; whenever a larger unit moves on,
        // the smaller ones restart at 0. With minute 30 and second 0 allowed, a search from
        // 10:45:20 finds no minute left in hour 10 and ends at 11:30:00.
        for (; h < 24; ++h, m = 0, s = 0) {
          if (!hour_.Has(h)) continue;
          for (; m < 60; ++m, s = 0) {
            if (!minute_.Has(m)) continue;
            for (; s < 60; ++s) {
              if (second_.Has(s)) return day.time_since_epoch() + hours(h) + minutes(m) + seconds(s);
            }
          }
        }
      }
      day += days(1);
      h = m = s = 0;
    }
    return std::nullopt;
  }

  Field second_, minute_, hour_, dom_, month_, dow_;
  std::optional<Zone> zone_;
};

// A fixed period from the second a job was added or last ran.
class EverySchedule : public Schedule {
 public:
  explicit EverySchedule(seconds period) : period_(period) {}
  // The fraction of a second is dropped first: five seconds after 10:00:00.7 is 10:00:05.
  Instant Next(Instant after) const override { return floor<seconds>(after) + period_; }

 private:
  seconds period_;
};

// "1h30m", "45s", "1.5m", "500ms": units ns, us, ms, s, m, h; the total cut to seconds.
seconds ParseDuration(std::string_view expression, std::string_view text) {
  if (text.empty()) Fail(expression, "missing duration after @every");
  double total_seconds = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t number_start = i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data() + number_start, text.data() + i, v);
    // The scan accepts several dots but from_chars stops at the second, so "1.2.3s" fails on
    // `end`. A sign is no digit, which leaves the number empty and is refused too.
    if (number_start == i || ec != std::errc() || end != text.data() + i) {
      Fail(expression, format::Sprintf("invalid duration %q", text));
    }
    const size_t unit_start = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    const std::string_view unit = text.substr(unit_start, i - unit_start);
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"ns", 1e-9}, {"us", 1e-6}, {"ms", 1e-3}, {"s", 1}, {"m", 60}, {"h", 3600}};
    double scale = 0;
    for (const auto& [name, factor] : kUnits) {
      if (unit == name) scale = factor;
    }
    // Also catches a number without a unit, since an empty unit matches no name.
    if (scale == 0) Fail(expression, format::Sprintf("invalid duration %q", text));
    total_seconds += v * scale;
  }
  // Checks the sum, not the parts: "500ms" alone is refused, while "1s500ms" passes and is cut to
  // 1 second. "1h30m" gives 3600 + 1800 = 5400.
  if (total_seconds < 1 || total_seconds > 1e9) {
    Fail(expression, format::Sprintf("duration %q is not between one second and 30 years", text));
  }
  return seconds(static_cast<int64_t>(total_seconds));
}

std::string_view DescriptorFields(std::string_view descriptor) {
  static constexpr std::pair<std::string_view, std::string_view> kDescriptors[] = {
      {"@yearly", "0 0 0 1 1 *"}, {"@annually", "0 0 0 1 1 *"}, {"@monthly", "0 0 0 1 * *"},
      {"@weekly", "0 0 0 * * 0"}, {"@daily", "0 0 0 * * *"},    {"@midnight", "0 0 0 * * *"},
      {"@hourly", "0 0 * * * *"},
  };
  for (const auto& [name, fields] : kDescriptors) {
    if (name == descriptor) return fields;
  }
  // The empty answer tells Parse that the descriptor is unknown. Names must match exactly, in
  // lower case.
  return {};
}

}  // namespace

std::shared_ptr<const Schedule> Parse(std::string_view expression) {
  std::string_view rest = expression;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::optional<Zone> zone;
  for (std::string_view prefix : {"CRON_TZ=", "TZ="}) {
    if (rest.substr(0, prefix.size()) != prefix) continue;
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) Fail(expression, "missing fields after the zone");
    const std::string_view name = rest.substr(prefix.size(), space - prefix.size());
    try {
      zone = Zone::Named(name);
    } catch (const std::exception&) {
      Fail(expression, format::Sprintf("unknown time zone %q", name));
    }
    rest = rest.substr(space + 1);
    // At most one zone prefix is taken; a second one would be read as part of the fields.
    break;
  }
  if (rest.substr(0, 7) == "@every ") {
    // A fixed period does not depend on any wall clock, so a zone is refused rather than ignored.
    if (zone) Fail(expression, "a zone does not apply to @every");
    return std::make_shared<EverySchedule>(ParseDuration(expression, rest.substr(7)));
  }
  if (!rest.empty() && rest.front() == '@') {
    const std::string_view fields = DescriptorFields(rest);
    if (fields.empty()) Fail(expression, format::Sprintf("unknown descriptor %q", rest));
    rest = fields;
  }
  // Skipping empty parts lets several spaces stand between fields.
  const auto parts = Split(rest, ' ', true);
  if (parts.size() != 6) Fail(expression, format::Sprintf("expected 6 fields, found %d", parts.size()));
  static constexpr const Bounds* kBounds[] = {&kSecond, &kMinute, &kHour, &kDayOfMonth, &kMonth, &kDayOfWeek};
  std::array<Field, 6> fields;
  // kBounds is in the order in which fields are written, and the FieldSchedule constructor unpacks
  // them in that same order. A change to one must be made in both.
  for (size_t i = 0; i < 6; ++i) fields[i] = FieldParser{expression, *kBounds[i]}.Parse(parts[i]);
  return std::make_shared<FieldSchedule>(fields, std::move(zone));
}

}  // namespace cron
