/*
 * Turns raw ids and JSON text in records that were read into the documents and underscore keys
 * that callers receive. RelationsOf reads a model definition into a map from field to target, and
 * the other functions work on single values, rows or records. DepartmentLinks gathers department
 * values through Add and copies them into a record with WriteTo, so the adding must come first.
 * Bad data does not end a read: failed lookups of people are logged and become null, and
 * unparsable JSON stays text or is left out.
 */
#include "core/acquisition/annotate/annotate.h"

#include <stdexcept>

#include "lib/log/logger.h"
#include "lib/util/loose_values.h"

namespace acquisition::logic {

namespace {

// The pointer refers into `v`, so it must not outlive it.
const json::string* IdOf(const json::value& v) {
  return v.is_object() ? TextOf(v.get_object(), "id") : nullptr;
}

// Looks up only non-empty text, so a user that is already a document or null is left alone.
// `failure` is a log format whose %s takes the error text.
void ResolveUser(WarningPeople& people, const ctx::Context& c, std::string_view project, json::object& warning,
                 std::string_view key, std::string_view failure) {
  json::value* v = warning.if_contains(key);
  if (!v || !v->is_string() || v->get_string().empty()) return;
  try {
    *v = people.User(c, project, v->get_string());
  } catch (const std::exception& e) {
    logger::Errorf(failure, e.what());
    *v = nullptr;
  }
}

}  // namespace

std::vector<std::string> KeysOf(const json::object& doc) {
  std::vector<std::string> keys;
  for (const auto& m : doc) keys.emplace_back(m.key());
  return keys;
}

bool IsZeroTime(const json::value& v) {
  // Compares the date alone, so "0001-01-01T00:00:00Z" counts as zero with any time of day or
  // zone.
  return v.is_string() && v.get_string().size() >= 10 && std::string_view(v.get_string()).starts_with("0001-01-01");
}

// Accepts an id, a document with an id, or an array mixing both: model "m1" with ["a", {"id":
// "b"}] appends "m1|a" and "m1|b". Other elements are skipped and duplicates are kept.
void AppendParents(json::object& record, std::string_view parent_model, const json::value& v) {
  json::array refs;
  const auto add = [&](std::string_view id) {
    std::string ref(parent_model);
    ref += '|';
    ref += id;
    refs.emplace_back(ref);
  };
  if (const json::string* id = IdOf(v)) {
    add(*id);
  } else if (v.is_string()) {
    add(v.get_string());
  } else if (v.is_array()) {
    for (const auto& e : v.get_array()) {
      if (const json::string* id = IdOf(e)) add(*id);
      else if (e.is_string()) add(e.get_string());
    }
  }
  // Touched only after `v` has been read, since `v` may lie inside `record` and adding a key can
  // move its members.
  json::value& parents = record["_parent"];
  if (!parents.is_array()) parents = json::array();
  for (auto& r : refs) parents.get_array().emplace_back(std::move(r));
}

json::value DecodedColumn(const ColumnMap& columns, std::string_view key, const json::value& v) {
  if (key == "id" || !v.is_string() || v.get_string().empty()) return v;
  auto it = columns.find(key);
  if (it == columns.end()) return v;
  const std::string& type = it->second.data_type;
  if (type != "array" && type != "object") return v;
  try {
    json::value decoded = json::Parse(v.get_string());
    // The decoded value must match the declared type: text holding {"a": 1} in an "array" column
    // stays text.
    if ((type == "array" && decoded.is_array()) || (type == "object" && decoded.is_object())) return decoded;
  } catch (const std::invalid_argument&) {
  }
  return v;
}

void ResolveWarningPeople(WarningPeople& people, const ctx::Context& c, std::string_view project,
                          json::object& warning, bool resolve_departments) {
  ResolveUser(people, c, project, warning, "confirmUser", "确认用户缓存数组从Redis获取失败:%s");
  ResolveUser(people, c, project, warning, "handleUser", "处理用户缓存数组从Redis获取失败:%s");
  json::value* departments = warning.if_contains("department");
  if (!resolve_departments || !departments || !departments->is_array()) return;
  // A list that cannot be converted is looked up as an empty one.
  auto ids = util::loose::InterfaceListToStringList(departments->get_array()).value_or(std::vector<std::string>{});
  try {
    *departments = people.Departments(c, project, ids);
  } catch (const std::exception& e) {
    logger::Errorf("部门缓存数组从Redis获取失败:%s", e.what());
    *departments = nullptr;
  }
}

// The whole value is stored under its table, where a second Add replaces it, while
// `department_info` keeps growing. A value that is not an array adds no info entries.
void DepartmentLinks::Add(std::string_view dept_table, const json::value& v) {
  if (v.is_array()) {
    for (const auto& e : v.get_array()) {
      if (const json::string* id = IdOf(e)) department_info.emplace_back(json::object{{"id", *id}, {"table", dept_table}});
    }
  }
  department[dept_table] = v;
}

// Expects the map keyed by department table, not by field. All three keys are written even when
// empty.
void DepartmentLinks::WriteTo(json::object& record, const FieldMap& dept_table_fields) const {
  json::object by_table;
  for (const auto& [table, field] : dept_table_fields) by_table[table] = field;
  record["_department"] = department;
  record["_departmentInfo"] = department_info;
  record["_deptTableAndField"] = std::move(by_table);
}

// The key is the asset's id as text, so a numeric 7 is found under "7". For repeated assets the
// last row wins; rows without an asset are dropped.
std::map<std::string, json::object, std::less<>> IndexByAsset(const std::vector<json::object>& rows) {
  std::map<std::string, json::object, std::less<>> out;
  for (const auto& row : rows) {
    const json::value* asset = row.if_contains("tableData");
    if (!asset || asset->is_null()) continue;
    std::string key;
    if (asset->is_object()) {
      const json::value* id = asset->get_object().if_contains("id");
      if (!id || id->is_null()) continue;
      key = id->is_string() ? std::string(id->get_string()) : json::Marshal(*id);
    } else {
      key = asset->is_string() ? std::string(asset->get_string()) : json::Marshal(*asset);
    }
    out.insert_or_assign(std::move(key), row);
  }
  return out;
}

json::object SettingsOf(const json::object& row) {
  json::object settings;
  for (const auto& [key, v] : row) {
    if (key == "id" || key == "tableData" || key == "tableInfo" || key == "createTime" || key == "modifyTime") continue;
    if (!v.is_string()) continue;
    // An empty column counts as a setting with no content and yields {}, while text that is not a
    // JSON object or array is left out.
    if (v.get_string().empty()) {
      settings[key] = json::object();
      continue;
    }
    try {
      json::value decoded = json::Parse(v.get_string());
      if (decoded.is_object() || decoded.is_array()) settings[key] = std::move(decoded);
    } catch (const std::invalid_argument&) {
    }
  }
  return settings;
}

Relations RelationsOf(const json::object& model) {
  Relations out;
  ForEachRelationProperty(model, [&](std::string_view key, const json::object& prop) {
    if (const json::string* relate_to = TextOf(prop, "relateTo")) {
      if (*relate_to == "Warning") out.warning_fields.emplace(key);
      const SystemKind* kind = SystemKindOf(*relate_to);
      out.targets.insert_or_assign(std::string(key), kind ? std::string(kind->relation) : std::string(*relate_to));
      // Leaves only this property's callback: "relateTo" takes precedence and "relate" is then not
      // read.
      return;
    }
    const json::value* relate = prop.if_contains("relate");
    if (relate && relate->is_object()) {
      if (const json::string* id = TextOf(relate->get_object(), "id")) {
        out.targets.insert_or_assign(std::string(key), std::string(*id));
      }
    }
  });
  return out;
}

}  // namespace acquisition::logic
