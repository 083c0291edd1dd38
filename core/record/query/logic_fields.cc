// What the field definitions of a model tell the reads: its relations with the fields shown
// of related records, its label field, parent fields, time formats and department fields.
#include <algorithm>

#include "core/model/reads.h"
#include "core/kit/model_doc.h"
#include "core/record/query/logic_impl.h"

namespace record::query::logic {

using kit::model_doc::Properties;
using kit::model_doc::TextIn;

namespace {

// The tables of the built-in relation kinds.
std::string KindTable(std::string_view relate_to) {
  if (relate_to == "Node") return "node";
  if (relate_to == "Model") return "model";
  if (relate_to == "User") return "user";
  if (relate_to == "Department") return "dept";
  if (relate_to == "Role") return "role";
  if (relate_to == "Warning") return "warning";
  // Blank tells ReadFields that the kind is not built in, and the text itself is then used as the
  // relation's target.
  return "";
}

bool LabelKind(std::string_view config) {
  static constexpr std::string_view kKinds[] = {"时间", "数字", "选择器", "文本", "编号", "时间2"};
  return std::find(std::begin(kKinds), std::end(kKinds), config) != std::end(kKinds);
}

void AddOnce(std::vector<std::string>& list, std::string value) {
  // Keeps the order of first appearance, which a set would lose; the lists are searched linearly.
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// The "key" texts of the documents of the list under `key`.
void AddKeys(std::vector<std::string>& list, const json::object& def, std::string_view key) {
  const json::value* v = def.if_contains(key);
  if (v == nullptr || !v->is_array()) return;
  for (const auto& e : v->get_array()) {
    if (!e.is_object()) continue;
    std::string k = TextIn(e.get_object(), "key");
    if (!k.empty()) AddOnce(list, std::move(k));
  }
}

}  // namespace

// Works in two steps: one pass over the properties fills the per-field maps and gathers the fields
// fit to be a label, then the label is chosen. The second step relies on the first having seen
// every property.
ModelFields ReadFields(const json::object& model) {
  ModelFields out;
  std::set<std::string> label_fit;
  if (const json::object* props = Properties(model)) {
    for (const auto& [key_view, def_value] : *props) {
      if (!def_value.is_object()) continue;
      const std::string key(key_view);
      const json::object& def = def_value.get_object();
      const std::string type = TextIn(def, "type");
      out.types[key] = type;
      const json::value* relate = def.if_contains("relate");
      if (type == "array" || type == "object") {
        if (relate && relate->is_object()) {
          const std::string parent = TextIn(relate->get_object(), "id");
          // Noted before relateTo is looked at, so a field can have a parent here and still take
          // its relation from relateTo.
          if (!parent.empty()) out.parents[key] = parent;
        }
        // A text relateTo wins over relate, whose id, relateName and fields are then not used for
        // the relation.
        if (const json::value* to = def.if_contains("relateTo"); to && to->is_string()) {
          const std::string table = KindTable(to->get_string());
          if (table == "warning") {
            out.warning_fields.insert(key);
            // Warning fields get no show_fields entry, unlike the other built-in kinds.
            out.relations[key] = table;
          } else if (!table.empty()) {
            out.relations[key] = table;
            const std::string shown = TextIn(def, "showField");
            // For relateTo "User" without a showField, the relation is "user" and the shown list
            // is {"name"}.
            out.show_fields[key] = {shown.empty() ? std::string("name") : shown};
          } else {
            out.relations[key] = std::string(to->get_string());
          }
        } else if (relate && relate->is_object()) {
          const json::object& r = relate->get_object();
          if (const json::value* id = r.if_contains("id"); id && id->is_string()) {
            out.relations[key] = std::string(id->get_string());
          }
          // Indexing creates the entry, so the field has a list here even if no shown key is found
          // and it stays empty.
          std::vector<std::string>& shown = out.show_fields[key];
          const std::string name = TextIn(r, "relateName");
          if (!name.empty()) {
            // relateName replaces the keys under "fields", but those of relateShowFields are still
            // added below. With relateName "title" and relateShowFields keys "title" and "code",
            // the list becomes title, code.
            shown = {name};
          } else {
            AddKeys(shown, r, "fields");
          }
          AddKeys(shown, def, "relateShowFields");
        }
      }
      if (type == "string") {
        const std::string format = TextIn(def, "format");
        if (!format.empty()) out.formats[key] = format;
      }
      // Judged by config alone, outside the type checks, so a field of any type can qualify.
      if (LabelKind(TextIn(def, "config"))) label_fit.insert(key);
    }
  }
  out.device = kit::model_doc::HasFeature(model, "device");
  out.label = TextIn(model, "showField");
  // The model's own showField comes first. Without one, the form's order decides: for the form
  // ["photo", "title"] with only "title" fit, the label is "title". If no entry fits, the label
  // stays empty.
  if (out.label.empty()) {
    const json::value* schema = model.if_contains("schema");
    const json::value* form = schema && schema->is_object() ? schema->get_object().if_contains("form") : nullptr;
    if (form && form->is_array()) {
      for (const auto& f : form->get_array()) {
        if (f.is_string() && label_fit.count(std::string(f.get_string())) != 0) {
          out.label = std::string(f.get_string());
          break;
        }
      }
    }
  }
  return out;
}

// First collects the ids of the department models, then picks the model's array fields whose
// relate id is among them. The order matters, as the second loop looks targets up in the set
// filled by the first.
Departments TableData::DepartmentsOf(const ctx::Context& c, const std::string& project,
                                     const json::object& model) const {
  Departments out;
  for (const auto& dept_model : deps_.store->deps().models->GetDeptTypeTable(c, project)) {
    const std::string id = TextIn(dept_model, "id");
    // Skipping blank ids also keeps fields without a relate id out of the result, since their
    // blank target then matches nothing.
    if (id.empty()) continue;
    out.models.insert(id);
    out.has_department = out.has_department || id == "department";
  }
  if (const json::object* props = Properties(model)) {
    for (const auto& [key, def] : *props) {
      if (!def.is_object() || TextIn(def.get_object(), "type") != "array") continue;
      const json::value* relate = def.get_object().if_contains("relate");
      if (!relate || !relate->is_object()) continue;
      const std::string target = TextIn(relate->get_object(), "id");
      if (out.models.count(target) == 0) continue;
      out.fields[std::string(key)] = target;
      // When two fields point at the same department model, fields keeps both while by_model holds
      // only the one met last.
      out.by_model[target] = std::string(key);
    }
  }
  return out;
}

}  // namespace record::query::logic
