// The Cassandra side of a history query: CQL statements over the table
// "s_<project>_<model>" (columns id, time, department), narrowed to the item's record,
// departments and the caller's permitted records. Caller text enters only through the
// condition reader (double-quoted identifiers, literals with "'" doubled), as quoted
// literals, or as checked names and numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/timeseries/convert/alias.h"
#include "core/timeseries/influxql/condition.h"
#include "lib/json/json.h"

namespace timeseries::cassandra {

// The statements of one item, each sent alone.
struct Query {
  // Plain: one statement. Quarter: one per window, answered as one series with a row per
  // window (gaps filled). Period: one per window, each its own answer element.
  enum class Path { kPlain, kQuarter, kPeriod } path = Path::kPlain;
  std::vector<std::string> statements;
  std::string record_id, model_id;
  std::vector<std::string> labels;  // quarter windows: "YYYY-MM" of each window's start
};

// The queries of the items, built before anything is sent; an item with a `type` that is no text or
// without a `startTime` object adds nothing. A quarter item ("time(Nq)" in its group) gives one
// statement per window of N quarters at UTC+8, a period item (`type`, `startTime`) one per period
// from its anchor; both need a start and an end (codes::kBadBound), an unknown period type is
// codes::kNoStartInstant, and more than `max_windows` windows codes::kPastCap. Refusals are 400
// ResponseErrors: codes::kFieldRefused (a field), codes::kIDWithoutModel (an id without a model),
// codes::kNoPermittedRecord (an empty andDeptId or andDataId), codes::kBadBound (a lower bound with
// "Z" that cannot be read, a "+" bound too short to carry an offset), codes::kTimeGroupNumber (a
// time group's count, a month bucket on a plain item), and 400 naming the key and position for a
// condition, group or order the store is not given, a non-text element of department, andDeptId or
// andDataId, or a project or model id that is no identifier.
std::vector<Query> BuildQueries(const std::vector<json::object>& items, const std::string& project,
                                int64_t max_windows, convert::AliasMap& aliases,
                                const influxql::PointsByModel* points = nullptr);

// 'text' with "'" doubled, as CQL reads a string literal.
std::string QuoteText(std::string_view text);

}  // namespace timeseries::cassandra
