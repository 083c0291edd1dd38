// The column descriptions of a model for its record flows: per field key, its data type,
// date format, relation and options, read from the model's schema through the table
// cache; and the time words of a flow's record filter resolved against them.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"
#include "lib/util/time_value.h"

namespace cache {
class TableCache;
}

namespace flow::logic {

struct Column {
  std::string name;        // the property key under "properties"
  std::string data_type;   // "string", "number", "array", "object", ...
  std::string field_type;  // "fieldType" of texts; a relation's lower-case "relateTo" or related model
  bool required = false;
  std::string relate_to;    // "node", "model", "user", "dept", "role", "warning" or a model id
  std::string db_type;      // of numbers
  std::string format;       // of texts: "date", "time", "datetime", "custom"
  std::string layout;       // with the format "custom"
  std::string relate_name;  // the related record's field that holds its display name
  std::string special_obj;  // "fieldType" of a list or document without relation
  bool unique = false;
  bool is_foreign = true;
  std::string relate_field;  // the last "key" of the relation's fields
  std::vector<std::string> options;        // "enum1" of a select field
  std::vector<std::string> option_titles;  // "enum_title1"
};

// By the property's own text "key", else its name; of two with one key the later in the
// schema wins.
using Columns = std::unordered_map<std::string, Column>;

// The descriptions of the model's "schema.properties"; a cache failure throws its text.
Columns GetTableSchemaColsNameMap(const ctx::Context& c, cache::TableCache& tables, const std::string& project,
                                  const std::string& table);
// The same from a model document (its "schema" read); malformed properties are skipped.
Columns ColumnsOfModel(const json::value& model);

// Resolves the time words of the query's "filter" document in place; another filter is
// left alone. Failures are logged with the flow id.
void FormatTableDataFilter(const ctx::Context& c, json::object& settings, const Columns& columns,
                           const std::string& flow_id, const util::timex::Clock& clock);

// Replaces the time words under the time fields of the filter (top level, the elements of
// a top-level "$or" and the "$and" lists inside them) by local time texts or ranges
// {"$gte", "$lt"}, read against now.
void FormatTableDataFilterInMap(const ctx::Context& c, json::object& filter, const Columns& columns,
                                const std::string& flow_id, const util::timex::Clock& clock);

}  // namespace flow::logic
