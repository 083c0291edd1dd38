/*
 * Works out the times of a schedule by reading its parts from a JSON document and handing them to
 * the GetFuture functions with a count of units to move on. GetSpecificTime moves one unit on and
 * GetSpecificStartTime none, except that a weekly start is placed by its weekday. Two small
 * helpers give the offset of a window grid and compare calendar days.
 */
#include "lib/util/schedule_times.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "lib/util/numbers.h"

namespace util::schedule {

namespace {

int64_t Part(const json::object& data, std::string_view name) {
  auto it = data.find(name);
  static const json::value kMissing;
  // A missing part is read as null, so it fails the same way as one that is not a number. The
  // range test below is negated so that NaN, for which every comparison is false, is refused too.
  double v = tagvalue::GetFloatNumber(it == data.end() ? kMissing : it->value());
  // Parts far beyond any calendar would not fit an integer.
  if (!(std::fabs(v) < 1e15)) throw std::out_of_range("time out of range");
  return static_cast<int64_t>(std::trunc(v));
}

// The time of the schedule type i units after start_time (i = 0: within its period).
Time Scheduled(std::string_view type, const json::object& data, const Time& start, int64_t i) {
  if (type == "minute") return GetFutureMinuteTimeSpecific(start, i, Part(data, "second"));
  if (type == "hour") {
    // Parts are read into locals because the evaluation order of arguments is not fixed; this way
    // the first missing part is the one that throws.
    int64_t minute = Part(data, "minute");
    return GetFutureHourTimeSpecific(start, i, minute, Part(data, "second"));
  }
  if (type == "day" || type == "week") {
    int64_t hour = Part(data, "hour");
    int64_t minute = Part(data, "minute");
    // A week is seven days on, so i = 0 would stay on the day of start; GetSpecificStartTime
    // therefore handles "week" itself.
    return GetFutureDayTimeSpecific(start, type == "week" ? 7 * i : i, hour, minute, Part(data, "second"));
  }
  if (type == "month") {
    int64_t day = Part(data, "day");
    int64_t hour = Part(data, "hour");
    int64_t minute = Part(data, "minute");
    return GetFutureMonthTimeSpecific(start, i, day, hour, minute, Part(data, "second"));
  }
  if (type == "year") {
    int64_t month = Part(data, "month");
    int64_t day = Part(data, "day");
    int64_t hour = Part(data, "hour");
    int64_t minute = Part(data, "minute");
    return GetFutureYearTimeSpecific(start, i, month, day, hour, minute, Part(data, "second"));
  }
  return start;
}

}  // namespace

Time GetSpecificTime(std::string_view schedule_type, const json::object& data, const Time& start_time) {
  return Scheduled(schedule_type, data, start_time, 1);
}

Time GetSpecificStartTime(std::string_view schedule_type, const json::object& data, const Time& start_time) {
  if (schedule_type != "week") return Scheduled(schedule_type, data, start_time, 0);
  int64_t week = Part(data, "week");
  int64_t hour = Part(data, "hour");
  int64_t minute = Part(data, "minute");
  int64_t second = Part(data, "second");
  int weekday = start_time.Fields().weekday;  // 0 Sunday
  int64_t w = weekday == 0 ? 7 : weekday;
  // The shift may be negative: from a Wednesday (3), week 5 moves 2 days on; from a Sunday (7),
  // week 1 moves 6 days back.
  return GetFutureDayTimeSpecific(start_time, week - w, hour, minute, second);
}

int64_t GetInfluxOffset(int64_t start_time, int64_t interval_second) {
  // Must precede the remainder, as dividing by 0 is undefined. With 60, a start of 125 gives 5.
  if (interval_second == -1 || interval_second == 0) return 0;
  return start_time % interval_second;
}

bool IsSameDay(const Time& refer_time, const Time& end_time) {
  timex::Civil a = refer_time.Fields();
  timex::Civil b = end_time.Fields();
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace util::schedule
