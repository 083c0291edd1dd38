// A time value: an instant with nanosecond resolution and the zone that decides its
// calendar fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "lib/util/time_zone.h"

namespace util::timex {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The source of "now"; code that reads the clock takes one so that tests can pin it.
using Clock = std::function<Instant()>;
Instant SystemNow();

// Calendar fields of a time in its zone.
struct Civil {
  int year = 1;
  int month = 1;  // 1-12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int weekday = 1;  // 0 Sunday ... 6 Saturday
  int yearday = 1;  // 1-366
  Zone::Offset offset;
};

class Time {
 public:
  // The zero time: 1 January of year 1, 00:00:00 UTC.
  Time();
  Time(Instant instant, Zone zone);
  Time(std::chrono::sys_seconds seconds, int nanosecond, Zone zone);

  // The time of the given wall-clock fields in zone. Fields out of range carry over the way
  // calendar arithmetic expects: month 13 is January of the next year, day 0 is the last
  // day of the month before, hour 24 is 00 of the next day. Throws std::out_of_range for a
  // time beyond the years -32767 to 32767.
  static Time Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                   int64_t nanosecond, const Zone& zone);
  static Time Now(const Clock& clock, Zone zone) { return Time(clock(), std::move(zone)); }

  // The instant as one count of nanoseconds (years 1678 to 2262).
  Instant instant() const { return Instant{seconds_.time_since_epoch()} + std::chrono::nanoseconds(nanosecond_); }
  std::chrono::sys_seconds whole_seconds() const { return seconds_; }
  int nanosecond() const { return nanosecond_; }
  const Zone& zone() const { return zone_; }
  Civil Fields() const;

  bool IsZero() const;
  Time In(Zone zone) const { return Time(seconds_, nanosecond_, std::move(zone)); }
  Time Add(std::chrono::nanoseconds d) const;
  // Calendar steps by Date(): a month later from 31 January is 3 March (2 March in leap years).
  Time AddDate(int years, int months, int days) const;

  int64_t Unix() const;
  int64_t UnixMilli() const;
  int64_t UnixNano() const { return instant().time_since_epoch().count(); }

  // Instants compare; zones are ignored.
  auto operator<=>(const Time& other) const {
    if (auto c = seconds_ <=> other.seconds_; c != 0) return c;
    return nanosecond_ <=> other.nanosecond_;
  }
  bool operator==(const Time& other) const {
    return seconds_ == other.seconds_ && nanosecond_ == other.nanosecond_;
  }

 private:
  // Seconds and a nanosecond part keep years 0 to 9999 within reach.
  std::chrono::sys_seconds seconds_;
  int nanosecond_ = 0;  // 0 to 999999999
  Zone zone_;
};

}  // namespace util::timex
