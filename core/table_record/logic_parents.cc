// The parent-record lookups of a model: its relation properties to parent models.
#include <map>
#include <string>

#include "core/table_record/logic.h"

namespace table_record::logic {

// Collects a model's relation properties as a map from property name to the id of the related
// model, walking "schema" and then "properties" and giving an empty map when either is absent or
// no object.
std::map<std::string, std::string> GetParentRecordFieldMap(const json::object& model) {
  std::map<std::string, std::string> out;
  const json::value* schema = model.if_contains("schema");
  if (!schema || !schema->is_object()) return out;
  const json::value* properties = schema->get_object().if_contains("properties");
  if (!properties || !properties->is_object()) return out;
  for (const auto& [key, def] : properties->get_object()) {
    if (!def.is_object()) continue;
    const json::value* type = def.get_object().if_contains("type");
    if (!type || !type->is_string() || (type->get_string() != "object" && type->get_string() != "array")) continue;
    const json::value* relate = def.get_object().if_contains("relate");
    if (!relate || !relate->is_object()) continue;
    const json::value* id = relate->get_object().if_contains("id");
    // A blank id names no model and adds nothing; {"type":"array","relate":{"id":"line"}} under
    // "lines" gives lines -> line.
    if (id && id->is_string() && !id->get_string().empty()) out[std::string(key)] = std::string(id->get_string());
  }
  return out;
}

}  // namespace table_record::logic
