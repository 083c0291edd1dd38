// The parts of one SELECT (or its count) and their rendering per dialect, and the
// translation of a query option's projection, grouping, order and window into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/db/dialect.h"
#include "lib/db/query_option.h"
#include "lib/db/sql.h"
#include "lib/entity/table.h"
#include "lib/util/time_words.h"

namespace db {

struct SelectPlan {
  std::string table;                 // the quoted, qualified table
  Sql where;                         // empty: every row
  std::vector<std::string> group_by; // expressions made by this layer
  std::vector<std::string> columns;  // selected expressions; empty selects every column
  bool distinct = false;
  std::vector<std::string> order;    // "<expression> asc|desc"
  std::optional<int64_t> limit;
  std::optional<int64_t> offset;
};

// SELECT with every part of the plan.
Sql RenderSelect(Dialect d, const SelectPlan& plan);

// The count of what the plan selects, without order and window: the rows, the groups
// under grouping, the distinct values (one column) or distinct tuples (several) under DISTINCT.
Sql RenderCount(Dialect d, const SelectPlan& plan);

// How a read translates its option.
struct ReadOptions {
  // The record type of the holder: projection and sort keep only its columns. Null for a
  // map holder, whose keys are quoted instead.
  const entity::TableDesc* record_type = nullptr;
  // The table-described read: grouping by "$dateToString" only, no DISTINCT, no default
  // sort, and the time columns of the description.
  bool described = false;
  const util::timeword::ColumnFormats* columns = nullptr;
};

// Builds the plan of a read on `table` from the option. Writes into q what the read
// steps write: the resolved time words of the filter, the cleaned sort maps and the
// default order of a date grouping.
SelectPlan BuildRead(Dialect d, std::string table, QueryOption& q, const ReadOptions& opts);

// Only the conditions (filter and grouping) of the option, for counts and bulk writes.
SelectPlan BuildConditions(Dialect d, std::string table, QueryOption& q, const ReadOptions& opts);

// Removes the keys that are not columns of the record type, or quotes every key when
// there is no record type; in place.
void CleanKeys(Dialect d, json::object* keys, const entity::TableDesc* record_type);

}  // namespace db
