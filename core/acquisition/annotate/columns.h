// What a model's definition says of its fields, as the record reads use it: the column
// descriptions (`ExcelColNameTypeExt`), the system kinds a relation names, the label field.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace acquisition::logic {

// One column of a model, from its property description.
struct ExcelColNameTypeExt {
  std::string name;
  std::string data_type;
  std::string field_type;
  bool required = false;
  std::string relate_to;
  std::string db_type;
  std::string format;
  std::string layout;
  std::string relate_name;
  std::string special_obj;
  bool unique = false;
  bool is_foreign = false;
  std::string relate_field;
  std::vector<std::string> enum1;
  std::vector<std::string> enum_title1;

  // The JSON form, keys in declared order.
  json::object ToJson() const;
};

using ColumnMap = std::map<std::string, ExcelColNameTypeExt, std::less<>>;

// The column descriptions of a model document, keyed by each property's "key" (else its
// key in "properties"); a later property with the same key wins.
ColumnMap ColumnsOf(const json::object& model);

// A system kind that "relateTo" names: its relation name ("User" -> "user") and the field
// of its records that names one ("name"; "desc" for "Warning"). Null for other texts.
struct SystemKind {
  std::string_view relation;
  std::string_view name_field;
};
const SystemKind* SystemKindOf(std::string_view relate_to);

// The model's "schema"."properties", or null.
const json::object* PropertiesOf(const json::object& model);
// The text member of a document, or null.
const json::string* TextOf(const json::object& doc, std::string_view key);

// Calls f(key, property) for every property of type "array" or "object".
void ForEachRelationProperty(const json::object& model,
                             const std::function<void(std::string_view, const json::object&)>& f);

// The label field: "showField" when set, else the first text of "schema"."form" that is
// a list field (its property has "listFields" true); empty when none.
std::string LabelField(const json::object& model);

// The model's feature names ("function").
std::vector<std::string> FeaturesOf(const json::object& model);

}  // namespace acquisition::logic
