/*
 * Adds the records an import created to the grant lists of the departments they name. The list
 * properties related to a department-type model are found first, and the departments of each such
 * model are read once into memory. Then, record by record and field by field, the new
 * "tableDataSetting" texts are worked out, written together, and only after that write copied back
 * into memory. That last step lets a second record of the same import extend the list the first
 * one left.
 */
#include "core/record/import/grants.h"

#include <map>
#include <set>

#include "core/kit/model_doc.h"
#include "core/model/reads.h"
#include "core/record/write/store/store_department_grants.h"
#include "lib/entity/row.h"
#include "lib/errors/codes.h"
#include "lib/errors/steps.h"

namespace record::import::logic {

namespace {


// Field key -> department model id: the list properties related to a department-type model.
std::map<std::string, std::string> DepartmentFields(const json::object& model, const std::set<std::string>& depts) {
  // Several fields may map to one department model. A model without a usable schema gives an empty
  // map, on which GrantDepartments returns before reading a department.
  std::map<std::string, std::string> out;
  const json::value* schema = model.if_contains("schema");
  const json::value* props = schema && schema->is_object() ? schema->get_object().if_contains("properties") : nullptr;
  if (!props || !props->is_object()) return out;
  for (const auto& [key, def] : props->get_object()) {
    if (!def.is_object() || kit::model_doc::TextIn(def.get_object(), "type") != "array") continue;
    const json::value* relate = def.get_object().if_contains("relate");
    if (!relate || !relate->is_object()) continue;
    const std::string id = kit::model_doc::TextIn(relate->get_object(), "id");
    if (depts.contains(id)) out[std::string(key)] = id;
  }
  return out;
}

// A department record as read: its id and the two setting texts (null when not text).
struct Department {
  std::string id;
  json::value table_setting, data_setting;
};

// A null column counts as empty text, so Granted can start a new list there. A value that is
// neither text nor null becomes JSON null, which Granted leaves untouched.
json::value TextOrNull(const entity::Row& row, std::string_view column) {
  if (const auto* s = std::get_if<std::string>(&row.Get(column))) return json::value(*s);
  if (entity::IsNull(row.Get(column))) return json::value("");
  return nullptr;
}

// The department's new "tableDataSetting" with the record, or none when it stays as it is.
std::optional<std::string> Granted(const Department& dept, const std::string& model_id, const std::string& title,
                                   const std::string& record_id, const std::string& record_name) {
  // A model listed by its id in "tableSetting" is granted as a whole, so no entry per record is
  // added. An empty or non-text setting skips this check.
  if (dept.table_setting.is_string() && !dept.table_setting.get_string().empty()) {
    const json::value whole = json::Parse(dept.table_setting.get_string());
    if (!whole.is_array()) throw std::invalid_argument("tableSetting 不是列表");
    for (const json::value& e : whole.get_array()) {
      if (e.is_object() && kit::model_doc::TextIn(e.get_object(), "id") == model_id) return std::nullopt;
    }
  }
  const json::object selected{{"id", record_id}, {"name", record_name}};
  const json::object entry{{"table", json::object{{"id", model_id}, {"title", title}}},
                           {"selectRecord", json::array{selected}}};
  if (!dept.data_setting.is_string()) return std::nullopt;
  if (dept.data_setting.get_string().empty()) return json::Marshal(json::array{entry});
  json::value list = json::Parse(dept.data_setting.get_string());
  if (!list.is_array()) throw std::invalid_argument("tableDataSetting 不是列表");
  for (json::value& e : list.get_array()) {
    if (!e.is_object()) continue;
    const json::value* table = e.get_object().if_contains("table");
    if (!table || !table->is_object() || kit::model_doc::TextIn(table->get_object(), "id") != model_id) continue;
    json::value* records = e.get_object().if_contains("selectRecord");
    // Only the first entry of the model counts; when it has no list of records it is left alone
    // rather than rebuilt.
    if (!records || !records->is_array()) return std::nullopt;
    for (const json::value& r : records->get_array()) {
      // A record already listed gives none, so no id is added twice and no needless text is
      // written.
      if (r.is_object() && kit::model_doc::TextIn(r.get_object(), "id") == record_id) return std::nullopt;
    }
    records->get_array().push_back(selected);
    return json::Marshal(list);
  }
  // No entry names the model yet: a list holding only an entry for "pumps" gets a second one for
  // "sites" behind it, and the first stays as it was.
  list.get_array().push_back(entry);
  return json::Marshal(list);
}

}  // namespace

void GrantDepartments(const Deps& d, const ctx::Context& c, const std::string& project, const json::object& model,
                      const std::vector<std::pair<std::string, json::object>>& created) {
  std::set<std::string> dept_models;
  for (const auto& m : d.models->GetDeptTypeTable(c, project)) dept_models.insert(kit::model_doc::TextIn(m, "id"));
  const std::map<std::string, std::string> fields = DepartmentFields(model, dept_models);
  if (fields.empty() || created.empty()) return;
  std::map<std::string, std::vector<Department>> departments;  // department model -> its records
  for (const auto& [field, dept_model] : fields) {
    // Two fields related to the same department model share one list, so a grant made through one
    // field is seen when the other is handled.
    if (departments.contains(dept_model)) continue;
    auto& list = departments[dept_model];
    for (const auto& row : write::store::ReadDepartmentGrants(*d.db, c, project, dept_model)) {
      list.push_back({row.Text("id"), TextOrNull(row, "tableSetting"), TextOrNull(row, "tableDataSetting")});
    }
  }
  const std::string model_id = kit::model_doc::TextIn(model, "id"), title = kit::model_doc::TextIn(model, "title");
  for (const auto& [record_id, record] : created) {
    for (const auto& [field, dept_model] : fields) {
      const json::value* named = record.if_contains(field);
      if (!named || !named->is_array()) continue;
      // A set, so a department named twice in the cell is granted once.
      std::set<std::string> ids;
      for (const json::value& e : named->get_array()) {
        if (e.is_object()) ids.insert(kit::model_doc::TextIn(e.get_object(), "id"));
      }
      auto& list = departments[dept_model];
      std::vector<std::pair<Department*, std::string>> changed;
      std::vector<std::pair<std::string, std::string>> written;  // department id, its new text
      // The texts of all named departments are worked out before the write, so one unreadable
      // setting stops this record's field before any of its departments is written. Parse errors
      // get the same code as write errors.
      errors::WithCode(errors::codes::kWriteFailed, [&] {
        for (Department& dept : list) {
          if (!ids.contains(dept.id)) continue;
          std::optional<std::string> text = Granted(dept, model_id, title, record_id, kit::model_doc::TextIn(record, "name"));
          if (!text) continue;
          written.emplace_back(dept.id, *text);
          // The pointers stay valid because no list grows after the loading loop above. The text
          // is copied into `written` first, since it is moved from here.
          changed.emplace_back(&dept, std::move(*text));
        }
        write::store::WriteDepartmentGrants(*d.db, c, project, dept_model, written);
      });
      // Reached only when the write did not throw, so the memory matches what was stored.
      for (auto& [dept, text] : changed) dept->data_setting = json::value(text);
    }
  }
}

}  // namespace record::import::logic
