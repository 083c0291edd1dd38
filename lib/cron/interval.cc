/*
 * Computes runs at even steps from an anchor, in the process's local time. The factory functions
 * check their arguments, work out the first run day or month and hand it to a schedule that keeps
 * no other state. Next derives its answer from that first run and the step alone, so it can be
 * asked from any instant and in any order.
 */
#include "lib/cron/interval.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include "lib/util/time_zone.h"

namespace cron {

namespace {

using namespace std::chrono;
using util::timex::Zone;

// Local calendar days are counted on the civil calendar; each run's instant is its wall
// time in the process's zone, read when the run is computed.
Instant WallInstant(sys_days day, TimeOfDay at) {
  const seconds wall = duration_cast<seconds>(day.time_since_epoch()) + hours(at.hour) + minutes(at.minute) +
                       seconds(at.second);
  return Instant(Zone::Local().ToSys(wall).time_since_epoch());
}

sys_days LocalDay(Instant t) {
  const sys_seconds s = floor<seconds>(t);
  const seconds wall = s.time_since_epoch() + seconds(Zone::Local().At(s).seconds);
  return floor<days>(sys_seconds(wall));
}

// No run more than five years after `after`: Instant::max(), as the expressions answer.
constexpr days kHorizon{5 * 366};

class DaySteps : public Schedule {
 public:
  // Runs at first_day + k * step days (k >= 0).
  DaySteps(sys_days first_day, int64_t step, TimeOfDay at) : first_(first_day), step_(step), at_(at) {}

  Instant Next(Instant after) const override {
    const sys_days from = LocalDay(after);
    int64_t k = 0;
    // Jumps to the last run day before `from` instead of counting up from the first. With a step
    // of 7 and `from` 10 days after first_, k is 9 / 7 = 1, which is day 7; the loop then moves on
    // to day 14.
    if (from > first_) k = ((from - first_).count() - 1) / step_;
    for (;; ++k) {
      const sys_days day = first_ + days(k * step_);
      if (day > from + kHorizon) return Instant::max();
      const Instant t = WallInstant(day, at_);
      if (t > after) return t;
    }
  }

 private:
  sys_days first_;
  int64_t step_;
  TimeOfDay at_;
};

// Steps in month numbers because months differ in length, so no fixed number of days would keep
// the day of the month.
class MonthSteps : public Schedule {
 public:
  // Runs on `day` of month first_month + k * step (months counted from year 0).
  MonthSteps(int64_t first_month, int64_t step, unsigned day, TimeOfDay at)
      : first_(first_month), step_(step), day_(day), at_(at) {}

  Instant Next(Instant after) const override {
    const year_month_day from(LocalDay(after));
    const int64_t from_month = int64_t(int(from.year())) * 12 + unsigned(from.month()) - 1;
    int64_t k = 0;
    // Starts one step early, since the run in the month of `from` may already have passed or still
    // be ahead. The loop settles which.
    if (from_month > first_) k = (from_month - first_) / step_ - 1;
    if (k < 0) k = 0;
    for (;; ++k) {
      const int64_t m = first_ + k * step_;
      if (m > from_month + 61) return Instant::max();
      const Instant t = WallInstant(Day(m), at_);
      if (t > after) return t;
    }
  }

  sys_days Day(int64_t month) const {
    // Month 24301 is 2025 * 12 + 1, so it gives February 2025. No check for a missing day is
    // needed, as EveryMonths admits only days up to 28.
    return sys_days(year(int(month / 12)) / std::chrono::month(unsigned(month % 12) + 1) / std::chrono::day(day_));
  }

 private:
  int64_t first_, step_;
  unsigned day_;
  TimeOfDay at_;
};

void RequireCount(int64_t n) {
  if (n < 1) throw ParseError("the count of a schedule must be at least 1, not " + std::to_string(n));
}

int ReadNumber(std::string_view part, std::string_view text, int max) {
  // from_chars would accept a minus sign, so the digits are checked separately. all_of holds for
  // an empty part, hence the test for that as well.
  const bool digits = std::all_of(part.begin(), part.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  int v = -1;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (!digits || part.empty() || part.size() > 2 || ec != std::errc() || end != part.data() + part.size() || v > max) {
    throw ParseError("time of day not of the form hh:mm[:ss]: " + std::string(text));
  }
  return v;
}

}  // namespace

TimeOfDay ParseTimeOfDay(std::string_view text) {
  const size_t first = text.find(':');
  if (first == std::string_view::npos) throw ParseError("time of day not of the form hh:mm[:ss]: " + std::string(text));
  const size_t second = text.find(':', first + 1);
  TimeOfDay t;
  t.hour = ReadNumber(text.substr(0, first), text, 23);
  const std::string_view minutes = text.substr(first + 1, second == std::string_view::npos ? text.npos : second - first - 1);
  // The hour may have one digit, the minutes may not: "2:05" is read, "10:5" is refused.
  if (minutes.size() != 2) throw ParseError("time of day not of the form hh:mm[:ss]: " + std::string(text));
  t.minute = ReadNumber(minutes, text, 59);
  if (second != std::string_view::npos) {
    const std::string_view seconds = text.substr(second + 1);
    if (seconds.size() != 2) throw ParseError("time of day not of the form hh:mm[:ss]: " + std::string(text));
    t.second = ReadNumber(seconds, text, 59);
  }
  return t;
}

std::shared_ptr<const Schedule> EveryDays(int64_t n, TimeOfDay at, Instant anchor) {
  RequireCount(n);
  sys_days first = LocalDay(anchor);
  // A run at the anchor's very moment counts as passed. With n 3, a time of 10:30 and an anchor at
  // 20:00 on the 10th, the first run is on the 13th.
  if (WallInstant(first, at) <= anchor) first += days(n);
  return std::make_shared<DaySteps>(first, n, at);
}

std::shared_ptr<const Schedule> EveryWeeks(int64_t n, int weekday, TimeOfDay at, Instant anchor) {
  RequireCount(n);
  if (weekday < 0 || weekday > 6) throw ParseError("weekday outside 0 to 6: " + std::to_string(weekday));
  const sys_days today = LocalDay(anchor);
  const int today_wd = int(std::chrono::weekday(today).c_encoding());
  // Days ahead to the weekday, 0 when it is today: from Wednesday (3) to Sunday (0) it is (0 - 3 +
  // 7) % 7 = 4.
  sys_days first = today + days((weekday - today_wd + 7) % 7);
  // Moves on by one week, not n, because the first run is the next such weekday whatever the step.
  if (WallInstant(first, at) <= anchor) first += days(7);
  return std::make_shared<DaySteps>(first, n * 7, at);
}

std::shared_ptr<const Schedule> EveryMonths(int64_t n, int day, TimeOfDay at, Instant anchor) {
  RequireCount(n);
  if (day < 1 || day > 28) throw ParseError("day of month outside 1 to 28: " + std::to_string(day));
  const year_month_day today(LocalDay(anchor));
  int64_t first = int64_t(int(today.year())) * 12 + unsigned(today.month()) - 1;
  // Built only to borrow Day for the anchor's own month.
  const MonthSteps probe(first, n, unsigned(day), at);
  if (n > 1 || WallInstant(probe.Day(first), at) <= anchor) first += n;
  return std::make_shared<MonthSteps>(first, n, unsigned(day), at);
}

}  // namespace cron
