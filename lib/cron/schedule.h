// Job expressions and the times they name.
//
// Six fields, seconds first: second minute hour day-of-month month day-of-week. A field
// is "*" or "?" (any), a number, a range "a-b", a step "x/n" or "a-b/n" or "*/n", or a list
// of these joined by ","; months (JAN-DEC) and weekdays (SUN-SAT, 0 = Sunday) also by
// their English names in any letter case. Descriptors stand for a whole expression:
// "@yearly" ("@annually"), "@monthly", "@weekly", "@daily" ("@midnight"), "@hourly", and
// "@every <duration>" ("30s", "1m30s", "2h"; whole seconds, at least one). Times are the
// process's local time unless the expression begins with "CRON_TZ=<zone> " or "TZ=<zone> ".
//
// When both day fields are restricted either may match. A wall-clock time skipped by a
// daylight-saving shift runs at the first existing time after the gap; a time repeated by
// a backward shift runs once, at its first occurrence.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "lib/util/time_value.h"

namespace cron {

using util::timex::Instant;

class ParseError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Schedule {
 public:
  virtual ~Schedule() = default;
  // The first run strictly after `after`, on a whole second; Instant::max() when none
  // comes within five years (for example the 30th of February).
  virtual Instant Next(Instant after) const = 0;
};

// Throws ParseError naming the fault.
std::shared_ptr<const Schedule> Parse(std::string_view expression);

}  // namespace cron
