/*
 * Turns the time conditions of a query into a start and an end bound and cuts the range between
 * them into adjoining windows. BoundsOf and ReadBounds collect the bounds, which SamplingWindows
 * or CalendarWindows then needs, refusing a missing one. Both walk forward from the start, begin a
 * window where the one before ended, clip the last to the end bound, and hand over to ThrowPastCap
 * when one more window than the cap is needed. Sampling instants are worked out in the service's
 * local zone, calendar boundaries at a fixed UTC+8.
 */
#include "core/timeseries/influxql/windows.h"

#include <algorithm>
#include <cctype>

#include "core/timeseries/errors.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/util/periods.h"
#include "lib/util/schedule_times.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "lib/util/time_zone.h"

namespace timeseries::influxql {

namespace {

using util::timex::Zone;

std::string Trim(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

Time TimeOf(int64_t nanos) { return Time(util::timex::Instant(std::chrono::nanoseconds(nanos)), Zone::UTC()); }

// Walks one condition and overwrites b with what it finds, so the last start and the last end win.
// Only groups and "and" lists are entered: a comparison in another kind of node need not hold for
// every row and so cannot bound the range.
void BoundsIn(const Condition& c, bool now_ends, Bounds& b) {
  if (c.kind == Condition::Kind::kGroup || c.kind == Condition::Kind::kAnd) {
    for (const auto& part : c.parts) BoundsIn(part, now_ends, b);
    return;
  }
  if (c.kind != Condition::Kind::kCompare || c.name != "time") return;
  const bool start = c.op == Op::kGe || c.op == Op::kGt;
  const bool end = c.op == Op::kLe || c.op == Op::kLt;
  if (!start && !end) return;
  // now() counts only as an end, and only on request; as a start it leaves the bound unset.
  if (c.value.kind == Literal::Kind::kNow) {
    if (end && now_ends) {
      b.end = Time::Now(util::timex::SystemNow, Zone::Local()).Add(std::chrono::nanoseconds(c.value.nanos));
      b.end_is_now = true;
    }
    return;
  }
  if (c.value.kind != Literal::Kind::kInstant) return;
  (start ? b.start : b.end) = TimeOf(c.value.nanos).In(Zone::Local());
}

// A fixed offset, so calendar boundaries stay the same whatever the service's local zone is.
Zone Utc8() {
  static const Zone zone = Zone::Fixed("UTC+8", 8 * 3600);
  return zone;
}

}  // namespace

std::optional<Time> ReadBoundTime(std::string text) {
  // Every single quote goes, not just an enclosing pair, and the trim comes after, so blanks
  // inside the quotes are dropped too.
  text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
  const auto nanos = ReadTimeText(Trim(text));
  if (!nanos) return std::nullopt;
  return TimeOf(*nanos);
}

void ThrowPastCap(std::string_view what, int64_t count, int64_t cap) {
  throw errors::New400ErrResponse(codes::kPastCap, json::object{{"count", count}, {"cap", cap}},
                                  "%s的数量 %d 超过上限 %d", what, count, cap);
}

Bounds BoundsOf(const std::vector<Condition>& where, bool now_ends) {
  Bounds b;
  for (const auto& c : where) BoundsIn(c, now_ends, b);
  return b;
}

Bounds ReadBounds(const std::vector<std::string>& where, bool strict, bool now_ends) {
  std::vector<Condition> read;
  for (const auto& text : where) {
    try {
      read.push_back(ParseCondition(text));
    } catch (const ConditionError& e) {
      // When not strict, the unread text adds no bound and the remaining ones are still read.
      if (strict) throw errors::New400Response(codes::kBadBound, "时间条件无法识别: %s", e.what());
    }
  }
  return BoundsOf(read, now_ends);
}

// The layout ends in "Z", so the time has to be moved to UTC before it is formatted.
std::string StatementTime(const Time& t) {
  return util::timex::Format(t.In(Zone::UTC()), util::timex::Layout("2006-01-02T15:04:05Z"));
}

// Finds the first sampling instant at or after the start bound, then steps by one unit to the end
// bound. An empty list is a normal result: it means that the first instant is not before the end.
std::vector<Window> SamplingWindows(const std::string& type, json::object& start_time, const Bounds& bounds,
                                    int64_t max_windows) {
  namespace sched = util::schedule;
  if (auto it = start_time.find("hms"); it != start_time.end() && it->value().is_string()) {
    std::vector<int64_t> parts;
    // Copied out of the object, because the keys written below go into the same object.
    std::string text(it->value().get_string());
    size_t start = 0;
    while (true) {
      const size_t colon = text.find(':', start);
      const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      try {
        size_t used = 0;
        parts.push_back(std::stoll(part, &used));
        // stoll stops at the first character it cannot use, so "8a" would pass as 8 without this
        // check. The throw lands in the catch below, like an empty part's.
        if (used != part.size()) throw std::invalid_argument(part);
      } catch (const std::exception&) {
        throw errors::New400Response(codes::kNoStartInstant, "hms 的部分不是整数: %s", part);
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    // Two parts are minute and second: "30:00" sets minute 30 and second 0 and leaves any hour
    // alone. Otherwise parts fill from the hour on, and those after the third are dropped.
    if (parts.size() == 2) {
      start_time["minute"] = parts[0];
      start_time["second"] = parts[1];
    } else {
      const char* keys[3] = {"hour", "minute", "second"};
      for (size_t i = 0; i < parts.size() && i < 3; ++i) start_time[keys[i]] = parts[i];
    }
  }
  static const std::vector<std::string> kUnits = {"minute", "hour", "day", "week", "month", "year"};
  if (std::find(kUnits.begin(), kUnits.end(), type) == kUnits.end()) {
    throw errors::New400Response(codes::kNoStartInstant, "瞬时采样的单位 %s 无法识别", type);
  }
  if (!bounds.start) throw errors::New400Response(codes::kBadBound, "瞬时采样缺少开始时间");
  if (!bounds.end) throw errors::New400Response(codes::kBadBound, "瞬时采样缺少结束时间");
  const Time start = bounds.start->In(Zone::Local());
  const Time end = *bounds.end;

  Time unit_instant, first, next;
  unit_instant =
      errors::WithCode(codes::kNoStartInstant, [&] { return sched::GetSpecificStartTime(type, start_time, start); });
  // The unit's instant can lie before the start bound. With a daily 08:00 and a start of 09:00 on
  // January 1, it is January 1 08:00, so first becomes January 2 08:00 and next January 3 08:00. A
  // start of exactly 08:00 keeps that instant as first.
  if (start.Unix() > unit_instant.Unix()) {
    first =
        errors::WithCode(codes::kNoFirstStart, [&] { return sched::GetSpecificTime(type, start_time, unit_instant); });
    next = errors::WithCode(codes::kNoSecondInstant, [&] { return sched::GetSpecificTime(type, start_time, first); });
  } else {
    first = unit_instant;
    next = errors::WithCode(codes::kNoNextInstant, [&] { return sched::GetSpecificTime(type, start_time, first); });
  }
  // A step that does not advance would never end: the windows stop there.
  const auto advance = [&](const Time& t) {
    if (type == "minute") return sched::GetFutureMinuteTime(t, 1);
    if (type == "hour") return sched::GetFutureHourTime(t, 1);
    if (type == "day") return sched::GetFutureDayTime(t, 1);
    if (type == "week") return sched::GetFutureDayTime(t, 7);
    if (type == "month") return sched::GetFutureMonthTime(t, 1);
    // The type was checked against kUnits above, so only "year" gets here.
    return sched::GetFutureYearTime(t, 1);
  };
  std::vector<Window> out;
  Time window_start = first;
  Time prev_end;
  bool first_window = true;
  while (window_start.Unix() < end.Unix()) {
    // The first window ends at the instant found above; later ones step one unit on from the
    // previous end.
    const Time following = first_window ? next : advance(prev_end);
    const Time window_end = end.Unix() < following.Unix() ? end : following;
    if (window_end.Unix() <= window_start.Unix()) break;
    // Checked before the push, so exactly max_windows windows are still accepted.
    if (int64_t(out.size()) >= max_windows) {
      // Count the rest without keeping them, so that the refusal names the whole count.
      int64_t count = int64_t(out.size());
      Time s = window_start, p = prev_end;
      bool f = first_window;
      // Repeats the outer loop's steps on copies. The bound on count keeps a huge range from
      // running long: with a cap of 10 the count stops at 1001.
      while (s.Unix() < end.Unix() && count <= 100 * max_windows) {
        const Time fol = f ? next : advance(p);
        const Time e = end.Unix() < fol.Unix() ? end : fol;
        if (e.Unix() <= s.Unix()) break;
        ++count;
        p = e;
        s = e;
        f = false;
      }
      ThrowPastCap("瞬时采样的窗口", count, max_windows);
    }
    out.push_back({window_start, window_end, ""});
    prev_end = window_end;
    window_start = window_end;
    first_window = false;
  }
  return out;
}

// The count must be at least 1, since each boundary has to lie after the window's start for the
// loop to move on.
std::vector<Window> CalendarWindows(const std::string& unit, int64_t count, const Bounds& bounds, int64_t max_windows) {
  if (!bounds.start) throw errors::New400Response(codes::kBadBound, "按月、季度或年分组缺少开始时间");
  if (!bounds.end) throw errors::New400Response(codes::kBadBound, "按月、季度或年分组缺少结束时间");
  const Zone zone = Utc8();
  const auto boundary_after = [&](const Time& t) {
    const auto f = t.In(zone).Fields();
    if (unit == "y") return Time::Date(f.year + count, 1, 1, 0, 0, 0, 0, zone);
    // Rounds down to the quarter's first month, then adds whole quarters: February with count 1
    // gives 0 + 1 + 3 = April. Here and for months the sum can pass 12, which relies on Time::Date
    // carrying it into the next year.
    if (unit == "q") return Time::Date(f.year, ((f.month - 1) / 3) * 3 + 1 + 3 * count, 1, 0, 0, 0, 0, zone);
    return Time::Date(f.year, f.month + count, 1, 0, 0, 0, 0, zone);
  };
  // Names the window by its own start at UTC+8, so 2023-01-31T16:00:00Z is "2023-02", and a
  // quarter entered in mid-February is also "2023-02".
  const auto label = [&](const Time& t) {
    const auto f = t.In(zone).Fields();
    return unit == "y" ? format::Sprintf("%04d", f.year) : format::Sprintf("%04d-%02d", f.year, f.month);
  };
  std::vector<Window> out;
  Time s = *bounds.start;
  const Time end = *bounds.end;
  int64_t n = 0;
  while (s.Unix() < end.Unix()) {
    // For a start in March 2024 the boundary is 2024-03-31T16:00:00Z; an end at 20:00 that day
    // extends the window to 20:00 instead of leaving four hours for another.
    const Time b = boundary_after(s);
    // An end on the boundary's own day (at UTC, where the boundary falls at 16:00) closes
    // the window there: no window of a few hours after the last boundary.
    const Time e = end.Unix() < b.Unix() || util::schedule::IsSameDay(b.In(Zone::UTC()), end.In(Zone::UTC())) ? end : b;
    if (++n > max_windows) {
      // Each later window is at least a month: the rest counted by months.
      const int64_t months = (end.Unix() - s.Unix()) / (28 * 86400);
      ThrowPastCap("按月、季度或年分组的窗口", n + months / (unit == "y" ? 12 : unit == "q" ? 3 : 1) / count, max_windows);
    }
    out.push_back({s, e, label(s)});
    s = e;
  }
  return out;
}

}  // namespace timeseries::influxql
