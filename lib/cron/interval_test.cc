/*
 * Checks the interval schedules and the reading of times of day with the local zone pinned to
 * Asia/Shanghai wherever runs are computed. WallAt and WallText translate between local wall times
 * and instants, and RunsFrom lists successive runs as text, so that the tables can be written in
 * local time. The last test drives a schedule through the Scheduler with a clock moved by hand.
 */
#include "lib/cron/interval.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/cron/scheduler.h"
#include "lib/util/scoped_local_zone.h"

namespace cron {
namespace {

using namespace std::chrono;

// Local wall times of the pinned zone, written as UTC fields (the zone is UTC+8).
Instant WallAt(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  // Local time is eight hours ahead, so 10:30 on the wall is the instant 02:30 UTC.
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) - hours(8);
}

std::string WallText(Instant t) {
  // Must come before the shift below, which would overflow on Instant::max().
  if (t == Instant::max()) return "never";
  t += hours(8);
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss tod(floor<seconds>(t - day));
  char buf[40];
  // Only Sundays get a mark, which lets the weekly cases show their weekday. On other days the
  // empty last field leaves a trailing space, trimmed below.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld %s", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), long(tod.hours().count()), long(tod.minutes().count()),
                long(tod.seconds().count()), weekday(day).c_encoding() == 0 ? "Sun" : "");
  std::string out = buf;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> RunsFrom(const Schedule& s, Instant from, size_t n) {
  std::vector<std::string> out;
  // Each answer becomes the next question, so a schedule that returned its own starting moment
  // would show up as a repeated line.
  for (size_t i = 0; i < n; ++i) out.push_back(WallText(from = s.Next(from)));
  return out;
}

TEST(IntervalSchedule, TimesCountedFromTheAnchor) {
  // Has to outlive every call on the schedules: both the factories and Next read the process's
  // local zone, not a zone stored in the schedule.
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  const TimeOfDay ten{10, 30, 0};
  // 2024-01-10 is a Wednesday.
  const Instant morning = WallAt(2024, 1, 10, 8), evening = WallAt(2024, 1, 10, 20);
  struct Case {
    const char* name;
    std::shared_ptr<const Schedule> schedule;
    std::vector<std::string> runs;  // local times
  } cases[] = {
      {"daily, time still ahead: today", EveryDays(1, ten, morning),
       {"2024-01-10 10:30:00", "2024-01-11 10:30:00", "2024-01-12 10:30:00"}},
      {"daily, time passed: tomorrow", EveryDays(1, ten, evening), {"2024-01-11 10:30:00", "2024-01-12 10:30:00"}},
      {"every 3 days, ahead", EveryDays(3, ten, morning), {"2024-01-10 10:30:00", "2024-01-13 10:30:00", "2024-01-16 10:30:00"}},
      {"every 3 days, passed: 3 days on", EveryDays(3, ten, evening), {"2024-01-13 10:30:00", "2024-01-16 10:30:00"}},
      {"weekly on Sunday", EveryWeeks(1, 0, ten, morning), {"2024-01-14 10:30:00 Sun", "2024-01-21 10:30:00 Sun"}},
      {"weekly on today's weekday, ahead", EveryWeeks(1, 3, ten, morning), {"2024-01-10 10:30:00", "2024-01-17 10:30:00"}},
      {"weekly on today's weekday, passed", EveryWeeks(1, 3, ten, evening), {"2024-01-17 10:30:00", "2024-01-24 10:30:00"}},
      {"every 3 weeks on Sunday", EveryWeeks(3, 0, ten, morning), {"2024-01-14 10:30:00 Sun", "2024-02-04 10:30:00 Sun"}},
      {"monthly on the 15th", EveryMonths(1, 15, ten, morning), {"2024-01-15 10:30:00", "2024-02-15 10:30:00"}},
      {"monthly on the 5th, passed", EveryMonths(1, 5, ten, morning), {"2024-02-05 10:30:00", "2024-03-05 10:30:00"}},
      {"every 3 months: 3 months on", EveryMonths(3, 15, ten, morning), {"2024-04-15 10:30:00", "2024-07-15 10:30:00"}},
      {"every 3 months across the year", EveryMonths(3, 28, ten, WallAt(2024, 11, 1)),
       {"2025-02-28 10:30:00", "2025-05-28 10:30:00"}},
  };
  for (const auto& c : cases) {
    // Asks from 1 January, before the anchors in the table, so the first line is the schedule's
    // own first run and not merely the next one after the question.
    EXPECT_EQ(RunsFrom(*c.schedule, WallAt(2024, 1, 1), c.runs.size()), c.runs) << c.name;
  }
}

TEST(IntervalSchedule, LaterRunsKeepTheirPlaceAfterAnyStart) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  // A seven-day plan asked from any later moment (a restart) still answers its own days.
  const auto weekly = EveryDays(7, {2, 0, 0}, WallAt(2024, 1, 10, 8));
  // At 02:00 the anchor's day has already passed, so the first run is 17 January and the later
  // ones fall on the 24th and 31st.
  EXPECT_EQ(RunsFrom(*weekly, WallAt(2024, 1, 20, 12), 2), (std::vector<std::string>{"2024-01-24 02:00:00", "2024-01-31 02:00:00"}));
  EXPECT_EQ(RunsFrom(*weekly, WallAt(2024, 1, 24, 2), 1), (std::vector<std::string>{"2024-01-31 02:00:00"}))
      << "a run's own moment is not after itself";
  const auto quarterly = EveryMonths(3, 1, {0, 0, 0}, WallAt(2024, 1, 10));
  // The first run is April 2024, three months on. June 2025 is 14 months later, so the search
  // starts at k = 14 / 3 - 1 = 3, January 2025, and passes April to reach July.
  EXPECT_EQ(RunsFrom(*quarterly, WallAt(2025, 6, 30), 1), (std::vector<std::string>{"2025-07-01 00:00:00"}));
}

TEST(IntervalSchedule, TimesOfDayAndRefusals) {
  struct Case {
    const char* text;
    int h, m, s;
  } read[] = {{"2:05", 2, 5, 0}, {"02:05", 2, 5, 0}, {"2:05:09", 2, 5, 9}, {"23:59:59", 23, 59, 59}, {"0:00", 0, 0, 0}};
  for (const auto& c : read) {
    const TimeOfDay t = ParseTimeOfDay(c.text);
    EXPECT_EQ((std::vector<int>{t.hour, t.minute, t.second}), (std::vector<int>{c.h, c.m, c.s})) << c.text;
  }
  // Covers a missing colon, values just past their limits, minutes or seconds of one digit, a
  // letter, a fourth part, a sign and an hour of three digits.
  for (const char* bad : {"", "25:00", "24:00", "10", "10:5", "10:60", "10:30:5", "10:30:60", "a:30", "10:30:00:00",
                          "-1:30", "103:00"}) {
    EXPECT_THROW(ParseTimeOfDay(bad), ParseError) << bad;
  }
  const Instant now = WallAt(2024, 1, 1);
  // A default TimeOfDay is midnight, a valid time, so the refusals here come from the count, the
  // weekday or the day.
  EXPECT_THROW(EveryDays(0, {}, now), ParseError);
  EXPECT_THROW(EveryWeeks(1, 7, {}, now), ParseError);
  EXPECT_THROW(EveryMonths(1, 29, {}, now), ParseError);
  EXPECT_THROW(EveryMonths(1, 0, {}, now), ParseError);
}

TEST(IntervalSchedule, TheSchedulerReportsRunsOfAnEntry) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  auto clock = std::make_shared<ManualClock>(WallAt(2024, 1, 10, 8));
  Scheduler s(clock);
  std::atomic<int> runs{0};
  const auto id = s.AddSchedule(EveryDays(1, {10, 30, 0}, clock->Now()), [&] { ++runs; });
  s.Start();
  EXPECT_EQ(WallText(s.StatusOf(id)->next_run), "2024-01-10 10:30:00");
  EXPECT_EQ(s.StatusOf(id)->run_count, 0);
  // Instant::min() stands for an entry that has not run yet.
  EXPECT_EQ(s.StatusOf(id)->last_run, Instant::min());
  // Jumps past two due times, 10:30 on the 10th and on the 11th.
  clock->Set(WallAt(2024, 1, 11, 11));
  // Set sends no notification and waiters on a ManualClock look again after a millisecond, so the
  // status is read only after this wait.
  s.WaitDispatched(clock->Now());
  const auto status = *s.StatusOf(id);
  EXPECT_EQ(status.run_count, 1) << "runs missed while the clock jumped start once";
  // The status gives the time the run was due, not the moment at which the clock stood when it
  // started.
  EXPECT_EQ(WallText(status.last_run), "2024-01-10 10:30:00");
  EXPECT_EQ(WallText(status.next_run), "2024-01-12 10:30:00");
  s.Remove(id);
  EXPECT_FALSE(s.StatusOf(id).has_value());
  s.Stop();
}

}  // namespace
}  // namespace cron
