/*
 * Holds a time as whole seconds plus a nanosecond part from 0 to 999999999, so years far outside
 * the reach of a 64-bit nanosecond count still fit. The constructors and Add() bring the pair into
 * that form with floor division, which keeps times before 1970 in order. Fields() turns the pair
 * into wall-clock fields through the zone's offset, and Date() goes the other way, carrying fields
 * that are out of range. AddDate() chains the two, so its steps follow the calendar and not a
 * fixed length.
 */
#include "lib/util/time_value.h"

#include <date/date.h>

#include <stdexcept>

namespace util::timex {

namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

const std::chrono::sys_seconds kZeroSeconds{date::sys_days{date::year{1} / 1 / 1}.time_since_epoch()};

constexpr int64_t kMinYear = -32767;
constexpr int64_t kMaxYear = 32767;
// The seconds of years -32767 and 32767, roughly.
constexpr int64_t kMinWallSeconds = -1034000000000;
constexpr int64_t kMaxWallSeconds = 971800000000;

// Floor division so that negative carries move to the field before.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Instant SystemNow() { return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()); }

Time::Time() : seconds_(kZeroSeconds) {}

// Flooring, not truncation, keeps the nanosecond part from going negative: one nanosecond before
// 1970 is second -1 with 999999999.
Time::Time(Instant instant, Zone zone)
    : seconds_(floor<seconds>(instant)),
      nanosecond_(static_cast<int>((instant - floor<seconds>(instant)).count())),
      zone_(std::move(zone)) {}

Time::Time(std::chrono::sys_seconds secs, int nanosecond, Zone zone)
    : seconds_(secs + seconds(FloorDiv(nanosecond, 1000000000))),
      nanosecond_(static_cast<int>(nanosecond - FloorDiv(nanosecond, 1000000000) * 1000000000)),
      zone_(std::move(zone)) {}

Time Time::Add(std::chrono::nanoseconds d) const {
  // Whole seconds of d are split off first, so this sum stays between -999999999 and 1999999998
  // and the carry below is -1, 0 or 1.
  int64_t ns = nanosecond_ + d.count() % 1000000000;
  return Time(seconds_ + seconds(d.count() / 1000000000 + FloorDiv(ns, 1000000000)),
              static_cast<int>(ns - FloorDiv(ns, 1000000000) * 1000000000), zone_);
}

Time Time::Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                int64_t nanosecond, const Zone& zone) {
  // Fields come from outside input too ("前99999999999年"): the sums run wide and a time
  // beyond the calendar's years is refused rather than wrapped.
  using Wide = __int128;
  // Months count from zero here: month 0 gives -1, which becomes December of the year before, and
  // month 14 gives 13, February of the next year.
  Wide m0 = Wide{month} - 1;
  Wide y = Wide{year} + m0 / 12 - (m0 % 12 < 0);
  m0 = ((m0 % 12) + 12) % 12;
  // Must come before the cast to int, which would cut a huge year down to a plausible one.
  if (y < kMinYear || y > kMaxYear) throw std::out_of_range("time out of range");
  date::sys_days first = date::year{static_cast<int>(y)} / date::month{static_cast<unsigned>(m0 + 1)} / 1;
  Wide wall_ns = Wide{nanosecond} % 1000000000;
  Wide wall_s = (Wide{first.time_since_epoch().count()} + day - 1) * 86400 + Wide{hour} * 3600 + Wide{minute} * 60 +
                second + Wide{nanosecond} / 1000000000;
  if (wall_ns < 0) {
    wall_ns += 1000000000;
    wall_s -= 1;
  }
  // Days or hours can still be huge after the year check, so the sum is tested while it is wide.
  if (wall_s < kMinWallSeconds || wall_s > kMaxWallSeconds) throw std::out_of_range("time out of range");
  return Time(zone.ToSys(seconds(static_cast<int64_t>(wall_s))), static_cast<int>(wall_ns), zone);
}

Civil Time::Fields() const {
  Civil c;
  c.offset = zone_.At(seconds_);
  auto wall = seconds_ + seconds(c.offset.seconds);
  auto day = floor<date::days>(wall);
  date::year_month_day ymd{day};
  date::hh_mm_ss<seconds> hms{wall - day};
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(hms.hours().count());
  c.minute = static_cast<int>(hms.minutes().count());
  c.second = static_cast<int>(hms.seconds().count());
  c.nanosecond = nanosecond_;
  c.weekday = static_cast<int>(date::weekday{day}.c_encoding());
  c.yearday = static_cast<int>((day - date::sys_days{ymd.year() / 1 / 1}).count()) + 1;
  return c;
}

bool Time::IsZero() const { return seconds_ == kZeroSeconds && nanosecond_ == 0; }

// The clock time is kept across the step, since Date() looks up the offset anew for the new day.
Time Time::AddDate(int years, int months, int days) const {
  Civil c = Fields();
  return Date(c.year + years, c.month + months, c.day + days, c.hour, c.minute, c.second, c.nanosecond, zone_);
}

int64_t Time::Unix() const { return seconds_.time_since_epoch().count(); }

int64_t Time::UnixMilli() const { return Unix() * 1000 + nanosecond_ / 1000000; }

}  // namespace util::timex
