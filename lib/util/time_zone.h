// Time zones: a named zone of the system's zone database or a fixed offset with a name.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace util::timex {

class Zone {
 public:
  struct Offset {
    int seconds = 0;     // east of UTC
    std::string abbrev;  // "CST", "UTC", or "" for an unnamed fixed zone
  };

  // UTC under the name "UTC".
  Zone() = default;

  static Zone UTC() { return Zone(); }
  static Zone Fixed(std::string name, int offset_seconds);
  // A zone of the zone database ("Asia/Shanghai"); throws std::runtime_error when unknown.
  static Zone Named(std::string_view name);

  // The zone of the service process: TZ, else the system zone, else UTC.
  static Zone Local();
  // Replaces the process zone (start-up and tests pin it this way).
  static void SetLocal(Zone zone);

  const std::string& Name() const { return name_; }
  Offset At(std::chrono::sys_seconds instant) const;
  // The instant of a wall-clock time. A time repeated by a backward shift takes the first
  // offset; a time skipped by a forward shift takes the offset in force before the shift.
  // wall counts seconds from 1970-01-01 00:00:00 on the zone's clock.
  std::chrono::sys_seconds ToSys(std::chrono::seconds wall) const;

  bool operator==(const Zone& other) const {
    return tz_ == other.tz_ && fixed_ == other.fixed_ && name_ == other.name_;
  }

 private:
  const date::time_zone* tz_ = nullptr;  // null: fixed offset
  int fixed_ = 0;
  std::string name_ = "UTC";
};

}  // namespace util::timex
