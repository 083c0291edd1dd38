// Points in time a whole number of calendar units away from a reference: period starts
// (start of the hour three hours ago, the first of next month) and times at given clock
// parts. Results are in the local zone; fields of a reference are read in its own zone.
// Fields out of range carry over (day 32 of October is 1 November, hour -1 is 23:00 the
// day before, 31 February is 3 March or 2 March in a leap year).
#pragma once

#include <cstdint>

#include "lib/util/time_value.h"

namespace util::period {

using timex::Clock;
using timex::Time;

// Relative to now (the local time of clock).
Time GetLastServeralHoursFromZero(int64_t i, const Clock& clock = timex::SystemNow);   // hour - i, :00:00
Time GetLastServeralMinuteFromZero(int64_t i, const Clock& clock = timex::SystemNow);  // minute - i, :00
Time GetUnixToOldTimeDay(int64_t i, const Clock& clock = timex::SystemNow);            // midnight, day - i
Time GetUnixToNewTimeDay(int64_t i, const Clock& clock = timex::SystemNow);            // midnight, day + i
// The first of (month - months) of (year - i), 00:00.
Time GetUnixToOldYearTime(int64_t i, int64_t months, const Clock& clock = timex::SystemNow);

// Period starts relative to refer_time.
Time GetFutureMinuteTime(const Time& refer_time, int64_t i);  // start of the minute
Time GetFutureHourTime(const Time& refer_time, int64_t i);    // start of the hour
Time GetFutureDayTime(const Time& refer_time, int64_t i);     // midnight
Time GetFutureMonthTime(const Time& refer_time, int64_t i);   // the first, 00:00
Time GetFutureYearTime(const Time& refer_time, int64_t i);    // 1 January, 00:00

// i units away, at the given smaller parts.
Time GetFutureMinuteTimeSpecific(const Time& refer_time, int64_t i, int64_t second);
Time GetFutureHourTimeSpecific(const Time& refer_time, int64_t i, int64_t minute, int64_t second);
Time GetFutureDayTimeSpecific(const Time& refer_time, int64_t i, int64_t hour, int64_t minute, int64_t second);
Time GetFutureMonthTimeSpecific(const Time& refer_time, int64_t i, int64_t day, int64_t hour, int64_t minute,
                                int64_t second);
Time GetFutureYearTimeSpecific(const Time& refer_time, int64_t i, int64_t month, int64_t day, int64_t hour,
                               int64_t minute, int64_t second);

}  // namespace util::period

// Steps that keep the clock time, the UTC forms and schedule times, used to lay out
// time-series windows and to plan schedules.
namespace util::schedule {

using period::GetFutureDayTimeSpecific;
using period::GetFutureHourTimeSpecific;
using period::GetFutureMinuteTimeSpecific;
using period::GetFutureMonthTimeSpecific;
using period::GetFutureYearTimeSpecific;
using timex::Time;

// i units away with every smaller part kept.
Time GetFutureMinuteTime(const Time& refer_time, int64_t i);
Time GetFutureHourTime(const Time& refer_time, int64_t i);
Time GetFutureDayTime(const Time& refer_time, int64_t i);
Time GetFutureMonthTime(const Time& refer_time, int64_t i);
Time GetFutureYearTime(const Time& refer_time, int64_t i);

// The same clock figures, i days away, taken as UTC.
Time GetFutureDayTimeUTC(const Time& refer_time, int64_t i);
// 00:00 at UTC+8 of the first of the month i months away (16:00 UTC the day before).
Time GetFutureMonthTimeUTC(const Time& refer_time, int64_t i);
// 00:00 at UTC+8 of 1 January i years away.
Time GetFutureYearTimeUTC(const Time& refer_time, int64_t i);

}  // namespace util::schedule
