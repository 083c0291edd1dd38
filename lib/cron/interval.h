// Schedules counted from an anchor in the process's local time: every n days at a time of
// day, every n weeks on a weekday, every n months on a day from 1 to 28. The first run is
// the anchor's own day (week, month) when that moment is after the anchor, so that a plan
// keeps its times however often the process restarts.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/cron/schedule.h"

namespace cron {

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0;
};

// "h:mm", "hh:mm", "h:mm:ss" or "hh:mm:ss" on the 24-hour clock; throws ParseError.
TimeOfDay ParseTimeOfDay(std::string_view text);

// Each throws ParseError for a count below 1 (and a weekday outside 0 Sunday to 6
// Saturday, a day outside 1 to 28).
//
// The anchor's day at the time when that is after the anchor, else n days later; then
// every n days.
std::shared_ptr<const Schedule> EveryDays(int64_t n, TimeOfDay at, Instant anchor);
// The first such weekday and time after the anchor; then every n weeks.
std::shared_ptr<const Schedule> EveryWeeks(int64_t n, int weekday, TimeOfDay at, Instant anchor);
// With n 1: the day of the anchor's month when that is after the anchor, else of the next
// month. With a larger n: the day of the month n months on. Then every n months.
std::shared_ptr<const Schedule> EveryMonths(int64_t n, int day, TimeOfDay at, Instant anchor);

}  // namespace cron
