// The time side of history items: the bounds read from `where`, the windows of
// instant-sampling items (one per sampling instant) and of calendar items (months,
// quarters and years at UTC+8), each counted against the cap before any statement exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/timeseries/influxql/condition.h"
#include "lib/json/json.h"
#include "lib/util/time_value.h"

namespace timeseries::influxql {

using util::timex::Time;

struct Bounds {
  std::optional<Time> start, end;
  bool end_is_now = false;  // the end bound compares time with now()
};

// One bound's text (quotes removed, trimmed) as a time text of ReadTimeText; nullopt when
// it is none.
std::optional<Time> ReadBoundTime(std::string text);

// The bounds of read conditions: a comparison of time with ">=" or ">" (standing alone or
// among "and"s) gives the start, "<=" or "<" the end; the last one of each decides. A
// bound with now() gives none, except an end with `now_ends` (the current time plus its
// duration).
Bounds BoundsOf(const std::vector<Condition>& where, bool now_ends);

// The bounds of `where` texts, each read as a condition: one that cannot be read is
// 400/codes::kBadBound when `strict`, else left out.
Bounds ReadBounds(const std::vector<std::string>& where, bool strict, bool now_ends = false);

struct Window {
  Time start, end;
  std::string label;  // calendar windows: "YYYY-MM" (months, quarters) or "YYYY"
};

// The windows of an instant-sampling item of unit `type` with the sampling instant `start_time`
// (its "hms" read into hour, minute and second in place). Refusals (400): codes::kBadBound naming a
// missing bound, codes::kNoStartInstant for a unit other than the six or a start instant that
// cannot be found, codes::kNoNextInstant to codes::kNoSecondInstant for the instants after it,
// codes::kPastCap past `max_windows`.
std::vector<Window> SamplingWindows(const std::string& type, json::object& start_time, const Bounds& bounds,
                                    int64_t max_windows);

// The windows of a calendar item: every `count` months ("mo"), quarters ("q") or years
// ("y") of UTC+8, the first from the start bound to the next boundary, the last to the
// end bound. codes::kBadBound naming a missing bound; codes::kPastCap past `max_windows`.
std::vector<Window> CalendarWindows(const std::string& unit, int64_t count, const Bounds& bounds, int64_t max_windows);

// The instant in RFC 3339 at UTC with whole seconds ("2023-01-01T00:00:00Z"), as the
// window conditions write it.
std::string StatementTime(const Time& t);

// The refusal of a count past its cap: 400/codes::kPastCap with the count and the cap.
[[noreturn]] void ThrowPastCap(std::string_view what, int64_t count, int64_t cap);

}  // namespace timeseries::influxql
