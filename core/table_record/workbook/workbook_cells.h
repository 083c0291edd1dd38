// How the workbook property update reads a sheet: the columns a title names, the value a
// cell gives its entry, and the checks of a finished row.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace table_record::logic {

struct Column {
  std::string name;  // the entry's key
  std::string type;  // "int", "number", "boolean", "array", "object", "string", or text
};

// The columns of the request ("columns": a JSON list of {"title", "name", "type",
// "fieldType"}, later titles replacing earlier ones), with "更新人员" added when missing.
std::map<std::string, Column> ColumnsOf(const std::string& columns_json);

// The warning kind id of a name; throws when there is none.
using WarningKindOf = std::function<std::string(const std::string& name)>;

// What a sheet's title stands for, found once per sheet: the request's column of that
// title, else a fixed connection-parameter column, else none (its cells are left out).
struct TitleColumn {
  std::string title;
  const Column* column = nullptr;
  bool fixed = false;  // one of the fixed connection-parameter columns
};
TitleColumn ColumnOfTitle(const std::map<std::string, Column>& columns, std::string title);

// Sets the cell's value in the entry under its column's key, or leaves the entry alone for
// a title no column names and for a value its type does not take. `row` is the sheet's row
// number, named by the failures (codes::kNumericAssetID to codes::kNotJSONObject).
void ConvertCell(const TitleColumn& column, const std::string& prop, std::string_view text, uint32_t row,
                 const std::string& asset_id, const WarningKindOf& kinds, json::object& entry);

// The checks of a data-point or warning-rule row (codes::kBlankCell to codes::kMissingCell); a
// warning rule gets a new "id".
void CheckRow(const std::string& prop, uint32_t row, json::object& entry);

}  // namespace table_record::logic
