// The steps a record of a model goes through before the data acquisition answers it:
// zero times left out, parent references, JSON columns decoded, the users and
// departments that warnings name, department links and the asset's feature settings.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/acquisition/annotate/columns.h"
#include "core/acquisition/logic.h"
#include "lib/json/json.h"

namespace acquisition::logic {

// The keys of a document, to visit while it changes.
std::vector<std::string> KeysOf(const json::object& doc);

// A text of at least ten characters that begins with the zero time "0001-01-01".
bool IsZeroTime(const json::value& v);

// Appends to the record's "_parent" list (made when it holds none) one "model|id" text
// per record the value refers to: a document's text "id", a text itself, and those of
// the elements of a list.
void AppendParents(json::object& record, std::string_view parent_model, const json::value& v);

// A non-empty text of an "array" or "object" column decoded as that kind; any other value
// (or a text that does not decode) as it is.
json::value DecodedColumn(const ColumnMap& columns, std::string_view key, const json::value& v);

// The confirming and handling users of a warning, and its departments unless the
// project keeps a department-type model "department", as the caches hold them. A lookup
// that fails is logged and leaves null.
void ResolveWarningPeople(WarningPeople& people, const ctx::Context& c, std::string_view project,
                          json::object& warning, bool resolve_departments);

// The department links of a record field relating to a department-type model.
struct DepartmentLinks {
  json::object department;        // department-type model -> the field's value
  json::array department_info;    // {"id", "table"} per related department record
  void Add(std::string_view dept_table, const json::value& v);
  void WriteTo(json::object& record, const FieldMap& dept_table_fields) const;
};

// The per-asset rows by asset id ("tableData" is the asset's record or its id); a later
// row of the same asset wins.
std::map<std::string, json::object, std::less<>> IndexByAsset(const std::vector<json::object>& rows);

// An asset's feature settings from its per-asset row: each text feature column decoded as
// a document or a list (an empty text an empty document); other texts left out.
json::object SettingsOf(const json::object& row);

// The relation map of a model's "array" and "object" fields: a system kind's relation
// name, another "relateTo" text itself, or the related model's id; and the fields
// relating to warnings.
struct Relations {
  FieldMap targets;
  std::set<std::string, std::less<>> warning_fields;
};
Relations RelationsOf(const json::object& model);

}  // namespace acquisition::logic
