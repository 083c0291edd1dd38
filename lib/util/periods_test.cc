/*
 * Checks the calendar helpers of period and schedule with the local zone fixed to Asia/Shanghai.
 * Times enter as text through At and are compared as text through Text, so each expectation reads
 * as a plain date. Functions that depend on the current time get a frozen clock from ClockAt
 * instead of the system one. The tables concentrate on the carrying of fields: month ends, leap
 * years, midnight and the turn of the year.
 */
#include "lib/util/periods.h"

#include <gtest/gtest.h>

#include "lib/util/schedule_times.h"
#include "lib/util/scoped_local_zone.h"
#include "lib/util/time_text.h"

namespace util {
namespace {

using timex::Layout;
using timex::Time;
using timex::Zone;

class PeriodsTest : public ::testing::Test {
 protected:
  // As a member it is built before each test body and ends after it. At and the tested functions
  // read Zone::Local(), so without it the results would depend on the machine.
  timex::ScopedLocalZone zone_{"Asia/Shanghai"};

  // Reads the text in the local zone, so it relies on zone_ being in place even though it is
  // static.
  static Time At(const char* text) { return timex::Parse(Layout(timex::kDateTimeLayout), text, Zone::Local()); }
  static std::string Text(const Time& t) { return timex::Format(t, Layout(timex::kDateTimeLayout)); }
  // The returned clock holds its own copy of the time and answers the same instant on every call.
  static timex::Clock ClockAt(const char* text) {
    Time t = At(text);
    return [t] { return t.instant(); };
  }
};

TEST_F(PeriodsTest, RelativeToNow) {
  struct Case {
    const char* now;
    std::function<Time(const timex::Clock&)> f;
    const char* want;
  } cases[] = {
      {"2024-03-01 01:10:30", [](auto& c) { return period::GetLastServeralMinuteFromZero(90, c); }, "2024-02-29 23:40:00"},
      {"2024-03-01 01:10:30", [](auto& c) { return period::GetLastServeralHoursFromZero(2, c); }, "2024-02-29 23:00:00"},
      {"2024-03-01 01:10:30", [](auto& c) { return period::GetUnixToOldTimeDay(1, c); }, "2024-02-29 00:00:00"},
      {"2023-12-31 23:59:59", [](auto& c) { return period::GetUnixToNewTimeDay(1, c); }, "2024-01-01 00:00:00"},
      {"2024-05-20 10:00:00", [](auto& c) { return period::GetUnixToOldYearTime(1, 0, c); }, "2023-05-01 00:00:00"},
      {"2024-02-10 10:00:00", [](auto& c) { return period::GetUnixToOldYearTime(0, 3, c); }, "2023-11-01 00:00:00"},
  };
  // Ninety minutes before 01:10 is minute -80 of hour 1, which is 23:40 on the day before, here 29
  // February because 2024 is a leap year.
  for (const auto& c : cases) EXPECT_EQ(Text(c.f(ClockAt(c.now))), c.want) << c.now << " -> " << c.want;
}

// Each row runs one shift through both families, which share a signature: start is the period form
// that resets the smaller fields, kept is the schedule form that copies them.
TEST_F(PeriodsTest, PeriodStartsAgainstClockKept) {
  struct Case {
    const char* refer;
    int64_t i;
    Time (*start)(const Time&, int64_t);
    Time (*kept)(const Time&, int64_t);
    const char* want_start;
    const char* want_kept;
  } cases[] = {
      {"2023-01-31 10:20:30", 1, period::GetFutureMonthTime, schedule::GetFutureMonthTime, "2023-02-01 00:00:00",
       "2023-03-03 10:20:30"},
      {"2024-01-31 10:20:30", 1, period::GetFutureMonthTime, schedule::GetFutureMonthTime, "2024-02-01 00:00:00",
       "2024-03-02 10:20:30"},  // leap year
      {"2024-05-06 10:20:30", -1, period::GetFutureDayTime, schedule::GetFutureDayTime, "2024-05-05 00:00:00",
       "2024-05-05 10:20:30"},
      {"2024-05-06 05:40:30", -30, period::GetFutureHourTime, schedule::GetFutureHourTime, "2024-05-04 23:00:00",
       "2024-05-04 23:40:30"},
      {"2024-05-06 05:40:30", 25, period::GetFutureMinuteTime, schedule::GetFutureMinuteTime, "2024-05-06 06:05:00",
       "2024-05-06 06:05:30"},
      {"2024-02-29 05:40:30", 1, period::GetFutureYearTime, schedule::GetFutureYearTime, "2025-01-01 00:00:00",
       "2025-03-01 05:40:30"},  // 29 February a year on is 1 March
  };
  // Hour 5 - 30 = -25 counts back from midnight of 6 May to 23:00 on 4 May. Minute 40 + 25 = 65
  // becomes 06:05.
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.start(At(c.refer), c.i)), c.want_start) << c.refer;
    EXPECT_EQ(Text(c.kept(At(c.refer), c.i)), c.want_kept) << c.refer;
  }
}

// Out-of-range values given directly carry like shifted ones: month 13 is January of the next
// year, 31 February 2024 is 2 March, and 3600 seconds make one more hour.
TEST_F(PeriodsTest, SpecificPartsCarryOver) {
  Time refer = At("2023-10-15 12:00:00");
  EXPECT_EQ(Text(period::GetFutureMonthTimeSpecific(refer, 0, 32, 0, 0, 0)), "2023-11-01 00:00:00");
  EXPECT_EQ(Text(period::GetFutureYearTimeSpecific(refer, 0, 13, 1, 0, 0, 0)), "2024-01-01 00:00:00");
  EXPECT_EQ(Text(period::GetFutureYearTimeSpecific(refer, 1, 2, 31, 0, 0, 0)), "2024-03-02 00:00:00");
  EXPECT_EQ(Text(period::GetFutureDayTimeSpecific(refer, 0, -1, 0, 0)), "2023-10-14 23:00:00");
  EXPECT_EQ(Text(period::GetFutureHourTimeSpecific(refer, 0, 0, 3600)), "2023-10-15 13:00:00");
}

TEST_F(PeriodsTest, UTCForms) {
  Time may = At("2024-05-06 10:20:30");
  // The zone part of the layout prints "Z" for UTC, so the comparisons check the zone as well as
  // the figures.
  auto utc = [](const Time& t) { return timex::Format(t, Layout("2006-01-02 15:04:05Z07:00")); };
  EXPECT_EQ(utc(schedule::GetFutureMonthTimeUTC(may, 0)), "2024-04-30 16:00:00Z");
  EXPECT_EQ(utc(schedule::GetFutureYearTimeUTC(may, 1)), "2024-12-31 16:00:00Z");
  // Only the day moves; the local figures 10:20:30 are kept and now mean UTC.
  EXPECT_EQ(utc(schedule::GetFutureDayTimeUTC(may, 1)), "2024-05-07 10:20:30Z");
}

// Checks two answers for each schedule: next lies one period after the start, first lies in the
// start's own period.
TEST_F(PeriodsTest, ScheduleTimes) {
  struct Case {
    const char* type;
    const char* data;
    const char* start;
    const char* next;   // GetSpecificTime
    const char* first;  // GetSpecificStartTime
  } cases[] = {
      {"day", R"({"hour": 8, "minute": 30, "second": 0})", "2023-05-05 23:59:00", "2023-05-06 08:30:00",
       "2023-05-05 08:30:00"},
      {"week", R"({"week": 1, "hour": 8, "minute": 30, "second": 0})", "2023-05-05 23:59:00", "2023-05-12 08:30:00",
       "2023-05-01 08:30:00"},
      {"week", R"({"week": 1, "hour": 8, "minute": 30, "second": 0})", "2023-05-07 12:00:00", "2023-05-14 08:30:00",
       "2023-05-01 08:30:00"},  // Sunday belongs to the week of Monday 1 May
      {"week", R"({"week": 7, "hour": 8, "minute": 30, "second": 0})", "2023-05-01 12:00:00", "2023-05-08 08:30:00",
       "2023-05-07 08:30:00"},
      {"month", R"({"day": 31, "hour": 8, "minute": 0, "second": 0})", "2023-04-10 00:00:00", "2023-05-31 08:00:00",
       "2023-05-01 08:00:00"},  // 31 April carries into 1 May
      {"hour", R"({"minute": 15.9, "second": 5})", "2023-04-10 10:40:00", "2023-04-10 11:15:05",
       "2023-04-10 10:15:05"},
      {"minute", R"({"second": 5})", "2023-04-10 10:40:30", "2023-04-10 10:41:05", "2023-04-10 10:40:05"},
      {"year", R"({"month": 2, "day": 29, "hour": 0, "minute": 0, "second": 0})", "2023-06-01 00:00:00",
       "2024-02-29 00:00:00", "2023-03-01 00:00:00"},
      {"never", R"({})", "2023-04-10 10:40:30", "2023-04-10 10:40:30", "2023-04-10 10:40:30"},
  };
  for (const auto& c : cases) {
    // Copied into an object of its own, since the parsed value is a temporary that ends with this
    // statement.
    json::object data = json::Parse(c.data).as_object();
    // The shift always applies, even if the time of day is still to come. For "week", Friday 5 May
    // plus seven days gives 12 May. Day 31 from April gives 31 May, and an unknown type returns
    // the start unchanged.
    EXPECT_EQ(Text(schedule::GetSpecificTime(c.type, data, At(c.start))), c.next) << c.type << " " << c.start;
    // For "week" the days count from the Monday of the start's week: 1 gives 1 May and 7 gives
    // Sunday 7 May. Days beyond the month carry, so 29 February 2023 becomes 1 March.
    EXPECT_EQ(Text(schedule::GetSpecificStartTime(c.type, data, At(c.start))), c.first) << c.type << " " << c.start;
  }
  // A part given as text, missing or null must throw rather than count as zero.
  for (const char* bad : {R"({"hour": "8", "minute": 0, "second": 0})", R"({"minute": 0, "second": 0})",
                          R"({"hour": null, "minute": 0, "second": 0})"}) {
    json::object data = json::Parse(bad).as_object();
    EXPECT_THROW(schedule::GetSpecificTime("day", data, At("2023-05-05 00:00:00")), std::exception) << bad;
  }
  // 1e300 is a valid JSON number but fits no int64, hence a range error of its own type.
  EXPECT_THROW(schedule::GetSpecificTime("day", json::Parse(R"({"hour": 1e300, "minute": 0, "second": 0})").as_object(),
                                         At("2023-05-05 00:00:00")),
               std::out_of_range);
  // Fractions are cut, not rounded: 8.9 is hour 8. The start is midnight, yet the answer is the
  // next day.
  EXPECT_EQ(Text(schedule::GetSpecificTime("day", json::Parse(R"({"hour": 8.9, "minute": 0, "second": 0})").as_object(),
                                           At("2023-05-05 00:00:00"))),
            "2023-05-06 08:00:00");
}

TEST_F(PeriodsTest, InfluxOffsetAndSameDay) {
  struct Case {
    int64_t start, interval, want;
  } cases[] = {{900, 300, 0}, {960, 300, 60}, {960, -1, 0}, {960, 0, 0}};
  // The offset is the remainder of start by interval: 960 = 3 * 300 + 60 gives 60, and 900 gives
  // 0. An interval of zero or below gives 0.
  for (const auto& c : cases) EXPECT_EQ(schedule::GetInfluxOffset(c.start, c.interval), c.want);

  EXPECT_FALSE(schedule::IsSameDay(At("2023-05-05 23:59:00"), At("2023-05-06 00:01:00")));
  EXPECT_TRUE(schedule::IsSameDay(At("2023-05-05 00:00:00"), At("2023-05-05 23:59:59")));
  // 2023-05-05 07:00 in Shanghai is 2023-05-04 23:00 UTC: each date in its own zone.
  Time shanghai = At("2023-05-05 07:00:00");
  // Both arguments are the same instant, so this shows that calendar dates are compared and not
  // instants.
  EXPECT_FALSE(schedule::IsSameDay(shanghai, shanghai.In(Zone::UTC())));
}

}  // namespace
}  // namespace util
