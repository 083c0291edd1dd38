#include "lib/util/time_zone.h"

#include <date/tz.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace util::timex {

namespace {

std::shared_ptr<const Zone> ProcessZone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view name = tz;
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (name.empty() || name == "UTC") return std::make_shared<const Zone>();
    try {
      return std::make_shared<const Zone>(Zone::Named(name));
    } catch (const std::exception&) {
      return std::make_shared<const Zone>();
    }
  }
  try {
    return std::make_shared<const Zone>(Zone::Named(date::current_zone()->name()));
  } catch (const std::exception&) {
    return std::make_shared<const Zone>();
  }
}

std::atomic<std::shared_ptr<const Zone>>& LocalSlot() {
  static std::atomic<std::shared_ptr<const Zone>> slot{ProcessZone()};
  return slot;
}

}  // namespace

Zone Zone::Fixed(std::string name, int offset_seconds) {
  Zone z;
  z.fixed_ = offset_seconds;
  z.name_ = std::move(name);
  return z;
}

Zone Zone::Named(std::string_view name) {
  Zone z;
  try {
    z.tz_ = date::locate_zone(name);
  } catch (const std::exception&) {
    throw std::runtime_error("unknown time zone " + std::string(name));
  }
  z.name_ = std::string(name);
  return z;
}

Zone Zone::Local() { return *LocalSlot().load(); }

void Zone::SetLocal(Zone zone) { LocalSlot().store(std::make_shared<const Zone>(std::move(zone))); }

namespace {

// The interval of one offset of a named zone, kept per thread: lookups in the zone
// database dominate reading and writing time texts otherwise.
struct ZoneInterval {
  const date::time_zone* tz = nullptr;
  std::chrono::sys_seconds begin;
  std::chrono::sys_seconds end;
  int offset = 0;
  std::string abbrev;

  bool Holds(const date::time_zone* zone, std::chrono::sys_seconds t) const {
    return tz == zone && begin <= t && t < end;
  }
};

const ZoneInterval& IntervalAt(const date::time_zone* tz, std::chrono::sys_seconds t) {
  thread_local ZoneInterval last;
  if (!last.Holds(tz, t)) {
    auto info = tz->get_info(t);
    last = {tz, info.begin, info.end, static_cast<int>(info.offset.count()), info.abbrev};
  }
  return last;
}

}  // namespace

Zone::Offset Zone::At(std::chrono::sys_seconds instant) const {
  if (tz_ == nullptr) return {fixed_, name_};
  const ZoneInterval& interval = IntervalAt(tz_, instant);
  return {interval.offset, interval.abbrev};
}

std::chrono::sys_seconds Zone::ToSys(std::chrono::seconds wall_seconds) const {
  if (tz_ == nullptr) return std::chrono::sys_seconds{wall_seconds - std::chrono::seconds(fixed_)};
  // A wall time a day or more inside a known interval belongs to it alone: no shift of
  // offset reaches that far.
  constexpr std::chrono::seconds kDay{86400};
  thread_local const ZoneInterval* last = nullptr;
  if (last != nullptr && last->tz == tz_) {
    std::chrono::sys_seconds guess{wall_seconds - std::chrono::seconds(last->offset)};
    if (last->begin <= guess - kDay && guess + kDay < last->end) return guess;
  }
  date::local_seconds wall{wall_seconds};
  // first is the offset of the only, the earlier, or the pre-shift interval alike.
  auto info = tz_->get_info(wall);
  std::chrono::sys_seconds at{wall.time_since_epoch() - info.first.offset};
  last = &IntervalAt(tz_, at);
  return at;
}

}  // namespace util::timex
