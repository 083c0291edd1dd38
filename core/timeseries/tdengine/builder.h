// The TDengine side of a history query: statements over the project's
// database and the model's super table (`ts`, tags `id` and `department`), narrowed to the
// item's record, departments and the caller's permitted records. Caller text enters only
// through the condition reader (backticked identifiers, quoted literals) or as checked
// names, fill modes and numbers. Months and years are the store's own intervals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/timeseries/convert/alias.h"
#include "core/timeseries/influxql/condition.h"
#include "lib/json/json.h"

namespace timeseries::tdengine {

struct Statement {
  std::string text;
  std::string record_id, model_id;
  // How the rows become series: one series; per group value (a time group beside tags);
  // per group value with an empty start time (tags alone).
  // A quarter window: one row per label of all the item's windows, gaps filled; an
  // instant-sampling window: its own rows.
  enum class Shape { kOne, kGroups, kGroupsWithStart, kQuarter, kSampling } shape = Shape::kOne;
  std::vector<std::string> groups;  // the tag names grouped by, in item order
  std::vector<std::string> labels;  // quarter windows: "YYYY-MM" of every window of the item
};

// The statements of the items, built before anything is sent; items with a `type` that is no text or without
// a `startTime` object add nothing. A quarter item ("time(Nq)") gives one statement per window of N quarters
// at UTC+8 between its bounds (both needed: codes::kBadBound naming the missing one; at most `max_windows`,
// else codes::kPastCap), sent with "interval(Nq)" as built. An instant-sampling item gives one statement per
// period from its sampling instant (the windows of influxql/windows.h: codes::kBadBound to
// codes::kNoSecondInstant, an unknown type codes::kNoStartInstant before any window), its group not read.
// Refusals are 400 ResponseErrors: codes::kFieldRefused, codes::kIDWithoutModel, codes::kNoPermittedRecord,
// codes::kBadBound (a numeric time bound too short), codes::kTimeGroupNumber (a time term's count), and 400
// naming the key and position for a condition, group, fill or order the store is not given, a non-text
// element of group, department, andDeptId or andDataId, or a project or model id that is no identifier.
std::vector<Statement> BuildStatements(const std::vector<json::object>& items, const std::string& project,
                                       int64_t max_windows, convert::AliasMap& aliases,
                                       const influxql::PointsByModel* points = nullptr);

// The like pattern matching a permitted id: its last 18 characters anywhere in the tag
// for longer ids; "%", "_", "'" and "\" escaped.
std::string LikeSuffix(std::string_view id);

}  // namespace timeseries::tdengine
