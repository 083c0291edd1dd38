/*
 * Turns the properties of a model's schema into flat column descriptions and takes the time
 * formats from them. getTableSchemaColsNameMap builds the map, and ColumnFormats expects that map
 * as its input.
 */
#include "core/record/write/models/columns.h"

#include "core/record/write/models/features.h"

namespace record::write::logic {

namespace {

// The relation's target: "relateTo", else the "id" of "relate".
std::string RelatedModel(const json::object& def) {
  // A non-empty relateTo wins; relate is looked at only without one, and "" means no relation.
  std::string to = TextIn(def, "relateTo");
  if (to.empty()) {
    if (const json::value* relate = def.if_contains("relate"); relate && relate->is_object()) {
      to = TextIn(relate->get_object(), "id");
    }
  }
  return to;
}

}  // namespace

// One description per property, under its "key" attribute or, without one, its name.
std::map<std::string, json::object> getTableSchemaColsNameMap(const json::object& model) {
  std::map<std::string, json::object> out;
  const json::object* props = Properties(model);
  if (!props) return out;
  for (const auto& [name, def] : *props) {
    if (!def.is_object()) continue;
    const json::object& d = def.get_object();
    std::string key = TextIn(d, "key");
    if (key.empty()) key = std::string(name);
    // Two properties with the same key share one entry, and the one visited later replaces the
    // earlier. The property's own name stays under "name".
    out[key] = json::object{{"name", name},
                            {"title", d.contains("title") ? d.at("title") : json::value("")},
                            {"type", d.contains("type") ? d.at("type") : json::value("")},
                            {"relateTo", RelatedModel(d)},
                            {"relateField", TextIn(d, "relateField")},
                            {"fieldType", TextIn(d, "fieldType")},
                            {"format", TextIn(d, "format")}};
  }
  return out;
}

util::timeword::ColumnFormats ColumnFormats(const std::map<std::string, json::object>& columns) {
  util::timeword::ColumnFormats out;
  // Columns without a format get an entry too, with an empty text.
  for (const auto& [key, column] : columns) out[key] = TextIn(column, "format");
  return out;
}

}  // namespace record::write::logic
