// Grouped reads: the groups and aggregates storage computes, their values made readable
// (enumeration titles, department names read as the root user).
#include "core/record/model_doc.h"
#include "core/record/query/logic_impl.h"

namespace record::query::logic {

using record::model_doc::Properties;

namespace {

// The ids a group value names: a JSON list text, one id text, or a list.
std::vector<std::string> GroupIds(const json::value& v) {
  // Three shapes of value lead to ids: the text ["d1","d2"] gives d1 and d2, the plain text d1
  // gives itself, and a real list gives its text elements. Elements that are not text are dropped.
  std::vector<std::string> ids;
  const json::value* list = &v;
  json::value parsed;
  if (v.is_string()) {
    // A failed parse is an ordinary case here: the plain id d1 is not JSON, so parsed stays null
    // and the whole text is returned as one id. Text that parses to something other than a list,
    // such as 12, ends the same way.
    try {
      parsed = json::Parse(v.get_string());
    } catch (const std::exception&) {
    }
    if (!parsed.is_array()) return {std::string(v.get_string())};
    list = &parsed;
  }
  // A number, a boolean or an object names no ids; Grouped then leaves the group value as it is.
  if (!list->is_array()) return ids;
  for (const auto& e : list->get_array()) {
    if (e.is_string()) ids.emplace_back(e.get_string());
  }
  return ids;
}

// The title of an enumeration value, when the definition lists one.
std::optional<json::value> EnumTitle(const json::object& def, const json::value& v) {
  const json::value* values = def.if_contains("enum1");
  const json::value* titles = def.if_contains("enum_title1");
  if (!v.is_string() || !values || !values->is_array() || !titles || !titles->is_array()) return std::nullopt;
  const auto& list = values->get_array();
  // Values and titles are paired by position: with enum1 ["a","b"] and enum_title1 ["Low","High"],
  // "b" becomes "High". The first equal value decides, and where the title list is too short for
  // it the value stays untranslated.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].is_string() && list[i].get_string() == v.get_string()) {
      if (i < titles->get_array().size()) return titles->get_array()[i];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

Page TableData::Grouped(const ctx::Context& c, const Reader& reader, QueryParam& in, const json::object& model,
                        const ModelFields& fields, const json::object& projection_origin) const {
  db::QueryOption& q = in.query;
  // Query has extended and rewritten the projection by now, so the caller's own is put back for
  // grouping, and a sort order is dropped. The narrowed and rewritten filter stays in force.
  q.project = projection_origin;
  q.sort = {};
  const std::string collection = in.archive == "true" ? in.table_id + "_@archive" : in.table_id;
  store::Page page = deps_.store->QueryGroup(c, in.project, collection, q);

  std::map<std::string, std::string> group_fields;  // grouping key -> field
  for (const auto& [key, v] : q.group_by) {
    // Only a plain field reference counts: {"d": "$dept"} maps the output key d to the field dept.
    // A key grouped by another kind of expression keeps its raw values.
    if (v.is_string() && v.get_string().starts_with("$")) group_fields[key] = std::string(v.get_string().subview(1));
  }
  if (group_fields.empty()) return Page{page.count, std::move(page.records)};
  const Departments depts = DepartmentsOf(c, in.project, model);
  const json::object* props = Properties(model);
  for (auto& row : page.records) {
    for (const auto& [key, field] : group_fields) {
      json::value* v = row.if_contains(key);
      if (v == nullptr || v->is_null()) continue;
      const json::value* def = props ? props->if_contains(field) : nullptr;
      if (def && def->is_object()) {
        if (auto title = EnumTitle(def->get_object(), *v)) *v = *title;
      }
      // Department names are read as the root user, whatever the caller may view.
      auto dept = depts.fields.find(field);
      if (dept == depts.fields.end()) continue;
      const std::vector<std::string> ids = GroupIds(*v);
      if (ids.empty()) continue;
      std::optional<json::object> dept_model = deps_.store->Model(c, in.project, dept->second, {"schema"});
      if (!dept_model) continue;
      db::QueryOption dq;
      json::array id_list;
      for (const auto& id : ids) id_list.push_back(json::string(id));
      dq.filter = json::object{{"id", std::move(id_list)}};
      // Names follow the order in which storage returns the departments, not the order of the ids,
      // and a department without a text name adds nothing.
      json::array names;
      for (const auto& d : deps_.store->Stored(c, in.project, dept->second, *dept_model, std::move(dq))) {
        if (const json::value* name = d.if_contains("name"); name && name->is_string()) names.push_back(*name);
      }
      // The shape of the value is kept: the plain id d1 becomes one name, or stays d1 when no name
      // was found, while a list or a list text such as ["d1"] becomes a list of names, possibly
      // empty.
      const bool one = v->is_string() && ids.size() == 1 && ids.front() == v->get_string();
      if (one) {
        *v = names.empty() ? *v : names.front();
      } else {
        *v = std::move(names);
      }
    }
  }
  (void)reader;
  return Page{page.count, std::move(page.records)};
}

}  // namespace record::query::logic
