/*
 * Checks the schedule parser against tables of expressions, with no clock or scheduler involved.
 * Accepted expressions are parsed once, then asked for successive times, each answer becoming the
 * next question's starting point; the times are rendered as UTC text so a mismatch reads plainly.
 * Refused expressions need only throw ParseError. Expressions without a zone depend on the
 * process's local zone, so that is pinned before any of them is parsed.
 */
#include "lib/cron/schedule.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/util/scoped_local_zone.h"

namespace cron {
namespace {

using namespace std::chrono;

// Builds a UTC instant, since sys_days carries no zone; omitted time parts mean midnight. At(2024,
// 1, 31, 12) is noon UTC on 31 January.
Instant At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

std::string Text(Instant t) {
  // Instant::max() is the "no run" answer, not a date, so it has to be caught before the calendar
  // arithmetic.
  if (t == Instant::max()) return "never";
  // floor, unlike a plain cast, rounds down before 1970 too, which keeps the time of day from
  // going negative.
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss tod(floor<seconds>(t - day));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), long(tod.hours().count()), long(tod.minutes().count()),
                long(tod.seconds().count()));
  return buf;
}

TEST(Schedule, NextTimes) {
  // Instants in UTC; the process zone is pinned for expressions without a zone.
  util::timex::ScopedLocalZone local("Asia/Shanghai");
  // Two rows worth tracing: Shanghai is UTC+8, so 08:00 there is expected as 00:00 UTC. Berlin has
  // no 02:30 on 31 March 2024, so that run is expected at 01:00 UTC, the moment the clock jumps to
  // 03:00.
  struct Case {
    std::string expression;
    Instant from;
    // Consecutive runs; the length decides how often Next is called. "never" belongs last, as a
    // further call would start from Instant::max().
    std::vector<std::string> next;  // UTC
  } cases[] = {
      {"CRON_TZ=UTC 0 0 0 * * ?", At(2024, 1, 31, 12), {"2024-02-01 00:00:00", "2024-02-02 00:00:00"}},
      {"CRON_TZ=UTC 0/15 * * * * ?", At(2024, 1, 1, 12, 0, 7), {"2024-01-01 12:00:15", "2024-01-01 12:00:30"}},
      {"CRON_TZ=UTC 10-12/2,40 0 0 1 1 ?", At(2024, 1, 1), {"2024-01-01 00:00:10", "2024-01-01 00:00:12", "2024-01-01 00:00:40"}},
      // month ends and a leap day
      {"CRON_TZ=UTC 0 30 9 31 * *", At(2024, 1, 31, 10), {"2024-03-31 09:30:00", "2024-05-31 09:30:00"}},
      {"CRON_TZ=UTC 0 0 0 29 2 ?", At(2023, 3, 1), {"2024-02-29 00:00:00", "2028-02-29 00:00:00"}},
      {"CRON_TZ=UTC 0 0 0 30 2 ?", At(2024, 1, 1), {"never"}},
      // names in any case; both day fields restricted: either matches
      {"CRON_TZ=UTC 0 0 12 ? jan-MAR Mon,FRI", At(2024, 3, 29, 13), {"2025-01-03 12:00:00", "2025-01-06 12:00:00"}},
      {"CRON_TZ=UTC 0 0 0 13 * 5", At(2024, 9, 1), {"2024-09-06 00:00:00", "2024-09-13 00:00:00", "2024-09-20 00:00:00"}},
      {"CRON_TZ=UTC 0 0 0 */10 * *", At(2024, 2, 21, 1), {"2024-03-01 00:00:00", "2024-03-11 00:00:00"}},
      // descriptors
      {"CRON_TZ=UTC @hourly", At(2024, 1, 1, 23, 59, 59), {"2024-01-02 00:00:00", "2024-01-02 01:00:00"}},
      {"CRON_TZ=UTC @weekly", At(2024, 1, 1), {"2024-01-07 00:00:00"}},
      {"CRON_TZ=UTC @monthly", At(2024, 1, 31), {"2024-02-01 00:00:00"}},
      {"CRON_TZ=UTC @annually", At(2024, 6, 1), {"2025-01-01 00:00:00"}},
      {"@every 30s", At(2024, 1, 1) + milliseconds(400), {"2024-01-01 00:00:30", "2024-01-01 00:01:00"}},
      {"@every 1h1m1s", At(2024, 1, 1), {"2024-01-01 01:01:01"}},
      // local time and the zone prefixes
      {"0 0 8 * * *", At(2024, 4, 30, 23), {"2024-05-01 00:00:00", "2024-05-02 00:00:00"}},
      {"@midnight", At(2024, 4, 30, 15, 59), {"2024-04-30 16:00:00"}},
      {"TZ=Asia/Tokyo 0 0 9 * * *", At(2024, 4, 30, 23, 59, 59), {"2024-05-01 00:00:00"}},
      // a skipped local time runs when the clock has jumped; a repeated one once
      {"CRON_TZ=Europe/Berlin 0 30 2 * * *", At(2024, 3, 30, 12), {"2024-03-31 01:00:00", "2024-04-01 00:30:00"}},
      {"CRON_TZ=Europe/Berlin * * * * * *", At(2024, 3, 31, 0, 59, 59), {"2024-03-31 01:00:00", "2024-03-31 01:00:01"}},
      {"CRON_TZ=Europe/Berlin 0 30 * * * *", At(2024, 10, 27, 0), {"2024-10-27 00:30:00", "2024-10-27 02:30:00"}},
      {"CRON_TZ=Europe/Berlin 0 30 2 * * *", At(2024, 10, 26, 12), {"2024-10-27 00:30:00", "2024-10-28 01:30:00"}},
  };
  for (const auto& c : cases) {
    const auto s = Parse(c.expression);
    Instant t = c.from;
    std::vector<std::string> got;
    for (size_t i = 0; i < c.next.size(); ++i) {
      // Feeding the result back also tests "strictly after": a Next that returned its own argument
      // would repeat a time here.
      t = s->Next(t);
      got.push_back(Text(t));
    }
    EXPECT_EQ(got, c.next) << c.expression;
  }
}

TEST(Schedule, RefusedExpressions) {
  // Includes values just outside a field's range, such as second 60 or weekday 7 (Sunday is only
  // 0), and a zone prefix before "@every".
  const char* refused[] = {
      "0 0 * * *",         // five fields: no seconds
      "0 0 0 * * * *",     "",
      "60 * * * * *",      "* 60 * * * *",   "* * 24 * * *",      "* * * 0 * *",
      "* * * * 13 *",      "* * * * * 7",    "5-1 * * * * *",     "*/0 * * * * *",
      "1,,2 * * * * *",    "a * * * * *",    "* * * * FOO *",     "1/2/3 * * * * *",
      "@often",            "@every",         "@every 0s",         "@every 500ms",
      "@every 5x",         "@every s",       "CRON_TZ=Mars/Base 0 0 0 * * *",
      "TZ=UTC",            "CRON_TZ=UTC @every 5s",
  };
  // An exception of another type fails too, so an unknown zone must also surface as ParseError.
  for (const char* e : refused) EXPECT_THROW(Parse(e), ParseError) << e;
}

}  // namespace
}  // namespace cron
