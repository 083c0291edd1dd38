/*
 * Computes calendar points by splitting a time into its fields, shifting one of them and building
 * a new time with Time::Date, which carries fields that run out of range. The functions of
 * util::period set the smaller fields to their start or to given values, while the plain forms in
 * util::schedule copy them from the reference. Functions taking a clock start from the current
 * local time, the others from refer_time. Nothing is stored between calls.
 */
#include "lib/util/periods.h"

namespace util::period {

namespace {

using timex::Civil;
using timex::Zone;

// The clock is read once for all fields, so a caller cannot mix the date from before midnight with
// the hour from after it.
Civil Now(const Clock& clock) { return Time::Now(clock, Zone::Local()).Fields(); }

}  // namespace

Time GetLastServeralHoursFromZero(int64_t i, const Clock& clock) {
  Civil c = Now(clock);
  // The hour may go negative: at 01:10 with i = 2 it is -1, which becomes 23:00 of the day before.
  return Time::Date(c.year, c.month, c.day, c.hour - i, 0, 0, 0, Zone::Local());
}

Time GetLastServeralMinuteFromZero(int64_t i, const Clock& clock) {
  Civil c = Now(clock);
  return Time::Date(c.year, c.month, c.day, c.hour, c.minute - i, 0, 0, Zone::Local());
}

Time GetUnixToOldTimeDay(int64_t i, const Clock& clock) {
  Civil c = Now(clock);
  // Moves the day number rather than subtracting i times 24 hours, so the result is a local
  // midnight.
  return Time::Date(c.year, c.month, c.day - i, 0, 0, 0, 0, Zone::Local());
}

Time GetUnixToNewTimeDay(int64_t i, const Clock& clock) {
  Civil c = Now(clock);
  return Time::Date(c.year, c.month, c.day + i, 0, 0, 0, 0, Zone::Local());
}

Time GetUnixToOldYearTime(int64_t i, int64_t months, const Clock& clock) {
  Civil c = Now(clock);
  // Both shifts are applied before carrying: February 2024 with i = 0 and months = 3 is month -1
  // of 2024, that is November 2023. Day 1 exists in every month, so the day never spills over.
  return Time::Date(c.year - i, c.month - months, 1, 0, 0, 0, 0, Zone::Local());
}

Time GetFutureMinuteTime(const Time& refer_time, int64_t i) { return GetFutureMinuteTimeSpecific(refer_time, i, 0); }

Time GetFutureHourTime(const Time& refer_time, int64_t i) { return GetFutureHourTimeSpecific(refer_time, i, 0, 0); }

Time GetFutureDayTime(const Time& refer_time, int64_t i) { return GetFutureDayTimeSpecific(refer_time, i, 0, 0, 0); }

Time GetFutureMonthTime(const Time& refer_time, int64_t i) {
  // Fixing the day at 1 keeps 31 January plus one month in February.
  return GetFutureMonthTimeSpecific(refer_time, i, 1, 0, 0, 0);
}

Time GetFutureYearTime(const Time& refer_time, int64_t i) {
  return GetFutureYearTimeSpecific(refer_time, i, 1, 1, 0, 0, 0);
}

Time GetFutureMinuteTimeSpecific(const Time& refer_time, int64_t i, int64_t second) {
  Civil c = refer_time.Fields();
  // The figures are read in the zone of refer_time but rebuilt in the local one, without
  // converting. A reference from another zone therefore keeps its clock figures and stands for a
  // different instant.
  return Time::Date(c.year, c.month, c.day, c.hour, c.minute + i, second, 0, Zone::Local());
}

Time GetFutureHourTimeSpecific(const Time& refer_time, int64_t i, int64_t minute, int64_t second) {
  Civil c = refer_time.Fields();
  return Time::Date(c.year, c.month, c.day, c.hour + i, minute, second, 0, Zone::Local());
}

Time GetFutureDayTimeSpecific(const Time& refer_time, int64_t i, int64_t hour, int64_t minute, int64_t second) {
  Civil c = refer_time.Fields();
  return Time::Date(c.year, c.month, c.day + i, hour, minute, second, 0, Zone::Local());
}

Time GetFutureMonthTimeSpecific(const Time& refer_time, int64_t i, int64_t day, int64_t hour, int64_t minute,
                                int64_t second) {
  Civil c = refer_time.Fields();
  // The day is not limited to the length of the month: day 31 asked for in a 30-day month lands on
  // the first of the following one.
  return Time::Date(c.year, c.month + i, day, hour, minute, second, 0, Zone::Local());
}

Time GetFutureYearTimeSpecific(const Time& refer_time, int64_t i, int64_t month, int64_t day, int64_t hour,
                               int64_t minute, int64_t second) {
  Civil c = refer_time.Fields();
  return Time::Date(c.year + i, month, day, hour, minute, second, 0, Zone::Local());
}

}  // namespace util::period

namespace util::schedule {

namespace {

using timex::Civil;
using timex::Zone;

constexpr int kPlus8 = -8;  // the hour, taken as UTC, of 00:00 at UTC+8

}  // namespace

Time GetFutureMinuteTime(const Time& refer_time, int64_t i) {
  Civil c = refer_time.Fields();
  return Time::Date(c.year, c.month, c.day, c.hour, c.minute + i, c.second, 0, Zone::Local());
}

Time GetFutureHourTime(const Time& refer_time, int64_t i) {
  Civil c = refer_time.Fields();
  return Time::Date(c.year, c.month, c.day, c.hour + i, c.minute, c.second, 0, Zone::Local());
}

Time GetFutureDayTime(const Time& refer_time, int64_t i) {
  Civil c = refer_time.Fields();
  return Time::Date(c.year, c.month, c.day + i, c.hour, c.minute, c.second, 0, Zone::Local());
}

Time GetFutureMonthTime(const Time& refer_time, int64_t i) {
  Civil c = refer_time.Fields();
  // Keeping the day can skip a short month altogether: 31 January 2023 plus one month is 31
  // February, which carries to 3 March.
  return Time::Date(c.year, c.month + i, c.day, c.hour, c.minute, c.second, 0, Zone::Local());
}

Time GetFutureYearTime(const Time& refer_time, int64_t i) {
  Civil c = refer_time.Fields();
  return Time::Date(c.year + i, c.month, c.day, c.hour, c.minute, c.second, 0, Zone::Local());
}

Time GetFutureDayTimeUTC(const Time& refer_time, int64_t i) {
  Civil c = refer_time.Fields();
  // The figures are relabelled, not converted: 10:20:30 in the reference becomes 10:20:30 UTC.
  return Time::Date(c.year, c.month, c.day + i, c.hour, c.minute, c.second, 0, Zone::UTC());
}

Time GetFutureMonthTimeUTC(const Time& refer_time, int64_t i) {
  Civil c = refer_time.Fields();
  // Hour -8 of 1 May in UTC is 16:00 on 30 April. Month and year still come from the reference's
  // own zone.
  return Time::Date(c.year, c.month + i, 1, kPlus8, 0, 0, 0, Zone::UTC());
}

Time GetFutureYearTimeUTC(const Time& refer_time, int64_t i) {
  Civil c = refer_time.Fields();
  return Time::Date(c.year + i, 1, 1, kPlus8, 0, 0, 0, Zone::UTC());
}

}  // namespace util::schedule
