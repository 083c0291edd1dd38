// The parent links of a record, worked out from its parent fields.
#include <algorithm>

#include "core/record/write/row/parents.h"

#include "core/record/write/models/features.h"
#include "core/record/write/store.h"

namespace record::write::logic {

std::map<std::string, std::string> GetParentRecordFieldMap(const json::object& model) {
  std::map<std::string, std::string> out;
  const json::object* props = Properties(model);
  if (!props) return out;
  for (const auto& [key, def] : *props) {
    if (!def.is_object()) continue;
    const json::value* type = def.get_object().if_contains("type");
    if (!type || !type->is_string() || (type->get_string() != "array" && type->get_string() != "object")) continue;
    const json::value* relate = def.get_object().if_contains("relate");
    if (!relate || !relate->is_object()) continue;
    const json::value* id = relate->get_object().if_contains("id");
    if (id && id->is_string() && !id->get_string().empty()) out[std::string(key)] = std::string(id->get_string());
  }
  return out;
}

namespace {

// The parent ids a parent field's text names: the non-empty texts of a JSON list text
// (the form every "array" field has once normalised), else the text itself.
std::vector<std::string> ParentIDsOf(std::string_view text) {
  if (text.empty()) return {};
  if (text.front() == '[') {
    try {
      json::value list = json::Parse(text);
      std::vector<std::string> ids;
      for (const auto& e : list.as_array()) {
        if (e.is_string() && !e.get_string().empty()) ids.emplace_back(e.get_string());
      }
      return ids;
    } catch (const std::exception&) {
      // no list: the text is one id
    }
  }
  return {std::string(text)};
}

}  // namespace

ParentLinks GetParentRecord(const std::string& id, const json::object& doc, const json::object& model) {
  ParentLinks out;
  const std::string table =
      model.contains("id") && model.at("id").is_string() ? std::string(model.at("id").get_string()) : std::string();
  for (const auto& [field, parent_table] : GetParentRecordFieldMap(model)) {
    const json::value* v = doc.if_contains(field);
    if (!v || !v->is_string()) continue;
    out.has_change = true;
    for (const auto& parent : ParentIDsOf(v->get_string())) {
      entity::Row link = store::ParentLink(table, id, parent_table, parent);
      if (std::find(out.links.begin(), out.links.end(), link) == out.links.end()) out.links.push_back(std::move(link));
    }
  }
  return out;
}

}  // namespace record::write::logic
