// The importable columns of a model, keyed by their titles, and the conversion of one cell
// of the first sheet or of a settings sheet into the value stored under the column's field.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"
#include "lib/util/time_layout.h"

namespace record::import::logic {

// One importable column.
struct Column {
  std::string name;        // the field key the value is stored under
  std::string type;        // "string", "number", "int", "boolean", "object", "array", "modifyUser"
  std::string field_type;  // the input kind, or for relations the relation target
  bool required = false;
  std::string relate_to;    // relations: the table names are looked up in
  std::string db_type;      // numbers: "Double" for decimals
  std::string format;       // texts: "date", "time", "datetime", "custom", ...
  std::string layout;       // format "custom": the time layout
  std::string relate_name;  // relations: the field of the related records holding the names
  std::string special_obj;  // objects and lists that are no relation: the input kind
  bool unique = false;
  std::string relate_field;
  std::vector<std::string> enum_values, enum_titles;  // selections
};

// Column title -> column, from the model document's schema; the built-in "更新人员" column
// is added when no property has that title.
std::map<std::string, Column> ColumnsOf(const json::object& model);

// The columns of the settings sheets: sheet name -> column title -> column (name, type and
// field type only), from the "columns" form value; throws std::invalid_argument for a text
// that is no list of sheet descriptions.
std::map<std::string, std::map<std::string, Column>> SettingsColumnsOf(std::string_view text);

// The ids of the records of `table` whose field `name_field` holds one of the names.
using RelationLookup = std::function<std::vector<std::string>(const std::string& table, const std::string& name_field,
                                                              const std::vector<std::string>& names)>;

// A decimal under a number field without "Double": its column holds whole numbers, so the
// row is refused rather than stored rounded or failing later in the store.
struct NotWholeNumber : std::runtime_error {
  NotWholeNumber() : std::runtime_error("不是整数") {}
};

// The value of a non-empty first-sheet cell (`raw` as displayed, `text` trimmed), or none when the
// field stays unset. Throws the run-ending failures (codes::kNotDecimal,
// frame::codes::kBadTimeText, a failed lookup) as errors::ResponseError, and NotWholeNumber.
std::optional<json::value> ConvertCell(const Column& column, const std::string& title, const std::string& raw,
                                       const std::string& text, const RelationLookup& lookup);

// The value of a non-empty settings-sheet cell, or none; table_record::codes::kNotJSONList for a
// list column and table_record::codes::kNotJSONObject for an object column whose text is not that
// JSON (row counted from 1).
std::optional<json::value> ConvertSettingCell(const Column& column, const std::string& text, int64_t row,
                                              const std::string& title);

// The date-time text stored for a time value: RFC 3339 in the local zone.
std::string TimeText(std::string_view text, const util::timex::Layout& layout);

}  // namespace record::import::logic
