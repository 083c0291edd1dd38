// The parent links of a record, worked out from its parent fields.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace record::write::logic {

// Parent field -> parent model id: the "array" and "object" properties whose "relate"
// holds a non-empty text "id".
std::map<std::string, std::string> GetParentRecordFieldMap(const json::object& model);
struct ParentLinks {
  std::vector<entity::Row> links;
  bool has_change = false;  // a parent field was present as text
};
// One link per parent record: a text id, or each non-empty text of a JSON list text.
ParentLinks GetParentRecord(const std::string& id, const json::object& doc, const json::object& model);

}  // namespace record::write::logic
