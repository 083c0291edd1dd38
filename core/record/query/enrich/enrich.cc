/*
 * Reshapes one stored record, in place, into what the front end receives. The first pass over the
 * fields takes the label, the parent references and the zero-dated keys while the values are still
 * as read. The second decodes JSON texts and copies department fields out of the record. Keys
 * starting with an underscore are written after both passes, so neither pass sees them, whereas
 * "focus" and the two permission flags are already in the record when the passes run.
 */
#include "core/record/query/enrich/enrich.h"

#include <optional>
#include <vector>

namespace record::query::logic {

namespace {

// Only the first ten characters decide, so "0001-01-01" and "0001-01-01 00:00:00" both count as
// zero.
bool ZeroDate(const json::value& v) {
  return v.is_string() && v.get_string().size() >= 10 && v.get_string().starts_with("0001-01-01");
}

std::string IdOf(const json::value& v) {
  if (!v.is_object()) return "";
  const json::value* id = v.get_object().if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : "";
}

// A text "p1" or an object with that id under model "pumps" gives "pumps|p1"; an object without a
// text id adds nothing. `single` drops plain texts found in a list.
void AddParents(json::array& parents, const std::string& model, const json::value& v, bool single) {
  if (v.is_string()) {
    parents.push_back(json::string(model + "|" + std::string(v.get_string())));
  } else if (v.is_object()) {
    if (std::string id = IdOf(v); !id.empty()) parents.push_back(json::string(model + "|" + id));
  } else if (v.is_array()) {
    for (const auto& e : v.get_array()) {
      if (std::string id = IdOf(e); !id.empty()) {
        parents.push_back(json::string(model + "|" + id));
      } else if (e.is_string() && !single) {
        parents.push_back(e);  // a page keeps a list of texts as it stands
      }
    }
  }
}

}  // namespace

void EnrichRecord(json::object& record, const Enrichment& e) {
  const ModelFields& fields = *e.fields;
  const Departments& depts = *e.departments;
  const bool single = e.projection == nullptr;
  if (e.focus != nullptr) {
    if (const json::value* id = record.if_contains("id"); id && id->is_string()) {
      auto it = e.focus->find(std::string(id->get_string()));
      record["focus"] = it != e.focus->end() && it->second;
    } else if (single) {
      record["focus"] = false;
    }
  }
  // Scoped readers get no flags here, because theirs depend on each record's edit scope.
  if (!e.scoped && !single) {
    record["editPermission"] = true;
    record["deletePermission"] = true;
  }

  json::array parents;
  std::vector<std::string> zero_dates;
  std::optional<json::value> label;  // as read: before decoding, a zero date included
  for (auto& [key, value] : record) {
    if (key == fields.label) label = value;
    if (fields.warning_fields.count(key) != 0 && value.is_object() && e.fill_warning) {
      e.fill_warning(value.get_object());
    }
    if (ZeroDate(value)) zero_dates.emplace_back(key);
    if (auto parent = fields.parents.find(key); parent != fields.parents.end()) {
      AddParents(parents, parent->second, value, single);
    }
  }
  // Erased after the loop because erasing inside it would disturb the iteration.
  for (const auto& key : zero_dates) record.erase(key);

  json::object department;
  json::array department_info;
  for (auto& [key_view, value] : record) {
    const std::string key(key_view);
    if (key != "id" && value.is_string() && !value.get_string().empty()) {
      auto type = fields.types.find(key);
      if (type != fields.types.end() && (type->second == "array" || type->second == "object")) {
        try {
          json::value decoded = json::Parse(value.get_string());
          // Only a text that decodes to the declared kind is replaced: "[1]" in an "object" field
          // stays text, as does a text that fails to parse.
          if ((type->second == "array" && decoded.is_array()) || (type->second == "object" && decoded.is_object())) {
            value = std::move(decoded);
          }
        } catch (const std::exception&) {
        }
      }
    }
    if (auto d = depts.fields.find(key); d != depts.fields.end()) {
      if (value.is_array()) {
        for (const auto& item : value.get_array()) {
          if (std::string id = IdOf(item); !id.empty()) {
            department_info.push_back(json::object{{"id", id}, {"table", d->second}});
          }
        }
      }
      // Copied after decoding, so the department holds the list itself and not its JSON text.
      department[d->second] = value;
    }
  }
  if (label) {
    record["_label"] = std::move(*label);
    if (!single && fields.label != "id" && !e.projection->contains(fields.label)) record.erase(fields.label);
  }
  record["_parent"] = std::move(parents);
  record["_table"] = e.table_id;
  record["_department"] = std::move(department);
  record["_departmentInfo"] = std::move(department_info);
  json::object by_model;
  for (const auto& [model, field] : depts.by_model) by_model[model] = field;
  record["_deptTableAndField"] = std::move(by_model);
}

}  // namespace record::query::logic
