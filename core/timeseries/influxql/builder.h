// The InfluxQL side of a history query: the items walked in order into runs, each run one
// statement text sent in one call, in the order the answers are assembled: plain
// statements wait and go together at the end (or before a calendar item), an
// instant-sampling item goes at once, a calendar item after the waiting plain ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/timeseries/convert/alias.h"
#include "core/timeseries/influxql/condition.h"
#include "lib/json/json.h"

namespace timeseries::influxql {

struct Run {
  enum class Kind { kPlain, kSampling, kCalendar };
  Kind kind = Kind::kPlain;
  std::string text;  // the statements, each ending in ";"
  // For each statement, the item's record id (empty without one) and model id.
  std::vector<std::string> record_ids, model_ids;
  std::vector<std::string> labels;  // calendar windows, in order
  std::string calendar_unit;        // "mo", "q" or "y"
};

struct Plan {
  std::vector<Run> runs;
  convert::AliasMap aliases;
};

struct Options {
  std::string project;
  bool sharding = false;  // one database per project: the measurement is the model id
  int64_t max_windows = 10000;
  int64_t max_values = 1000000;
  // Each model's point ids: the names its items may use beside time, id and department.
  PointsByModel points;
};

// Builds every run before anything is sent, so a refusal of any item sends nothing. The
// items' `startTime` objects take their "hms" parts. A list holding a geo item is 501: geo
// queries are not served yet. Refusals are 400 ResponseErrors (items.h, windows.h).
Plan BuildPlan(std::vector<json::object>& items, const Options& options);

namespace bench_seam {
// For the benchmarks alone: while a plan is set, BuildPlan answers it without reading the
// items, so that the rest of the chain can be timed beside the whole. The service never
// sets one.
void SetReadyPlan(const Plan* plan);
}  // namespace bench_seam

}  // namespace timeseries::influxql
