// Pins the process zone for a scope (tests and tools that must not depend on the host's
// zone), restoring the earlier one at the end.
#pragma once

#include <string_view>

#include "lib/util/time_zone.h"

namespace util::timex {

class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(std::string_view name) : saved_(Zone::Local()) { Zone::SetLocal(Zone::Named(name)); }
  ~ScopedLocalZone() { Zone::SetLocal(saved_); }
  ScopedLocalZone(const ScopedLocalZone&) = delete;
  ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

 private:
  Zone saved_;
};

}  // namespace util::timex
