// Node filters: per model, which records a user may see. A whole-model entry has `all`
// set and no ids; a record entry lists the ids, each in the JSON type it came with (the
// number 7 and the text "7" are different ids).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace permission::logic {

struct FilterTableAndData {
  std::string table_id;
  json::array data;
  bool all = false;

  bool operator==(const FilterTableAndData&) const = default;
};

using NodeFilter = std::vector<FilterTableAndData>;

// {"tableId", "data", "all"}; "data" is null when the entry has no ids.
json::object ToJson(const FilterTableAndData& entry);
json::array ToJson(const NodeFilter& filter);
// The stored form back; throws std::invalid_argument on a value of another shape.
NodeFilter NodeFilterFromJson(const json::value& v);
// The node filter under `key` of a login context ("nodeInUser"); none when it is absent.
NodeFilter NodeFilterAt(const json::object& info, std::string_view key);

// Appends id unless an equal id (same JSON type and value) is there.
void AppendOnce(json::array& ids, const json::value& id);

// The user-settings analysis: a whole-model entry per item of `table_setting` (its "id"),
// then a record entry per item of `table_data_setting` whose "selectRecord" is not empty
// (model: "table" "id"; ids: the "id" of each selected record, in order). Values of
// another shape add nothing.
void AnalyzeFilterDataSetting(const json::value* table_setting, const json::value* table_data_setting,
                              NodeFilter* out);

// Merges the department entries into the user entries: the first user entry of the same
// model becomes whole-model when either is, else gains the ids it lacks. A department
// entry of a model without a user entry is appended when `append_unmatched`, else dropped.
void MergeDepartmentEntries(NodeFilter& user, const NodeFilter& departments, bool append_unmatched);

// The first entry of the model, or null.
FilterTableAndData* FindEntry(NodeFilter& filter, const std::string& table_id);

}  // namespace permission::logic
