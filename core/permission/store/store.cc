#include "core/permission/store/store.h"

#include <algorithm>
#include <functional>

#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace permission::store {

namespace {

const json::value* Member(const json::object& o, std::string_view key) { return o.if_contains(key); }

std::string_view TextOf(const json::value* v) {
  return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}
bool HasText(const json::value* v) { return v != nullptr && v->is_string(); }

// Every property of the model whose value is an object with a text "type", in key order
// (so that the choice among several qualifying properties is stable).
void EachProperty(const json::object& model,
                  const std::function<bool(const std::string& key, const json::object& def, std::string_view type)>& f) {
  const json::value* schema = Member(model, "schema");
  if (schema == nullptr || !schema->is_object()) return;
  const json::value* properties = Member(schema->get_object(), "properties");
  if (properties == nullptr || !properties->is_object()) return;
  std::map<std::string, const json::object*> sorted;
  for (const auto& [key, def] : properties->get_object()) {
    if (def.is_object() && HasText(Member(def.get_object(), "type"))) sorted.emplace(std::string(key), &def.get_object());
  }
  for (const auto& [key, def] : sorted) {
    if (!f(key, *def, TextOf(Member(*def, "type")))) return;
  }
}

// The "id" text of the property's "relate" object; empty when it has none.
std::string_view RelateID(const json::object& def) {
  const json::value* relate = Member(def, "relate");
  if (relate == nullptr || !relate->is_object()) return {};
  return TextOf(Member(relate->get_object(), "id"));
}

// The first property of one of the types whose "relateTo" is `target`, with its type.
std::pair<std::string, std::string> FindRelated(const json::object& model, std::string_view target, bool array_too) {
  std::pair<std::string, std::string> found;
  EachProperty(model, [&](const std::string& key, const json::object& def, std::string_view type) {
    if (type != "object" && !(array_too && type == "array")) return true;
    if (TextOf(Member(def, "relateTo")) != target) return true;
    found = {key, std::string(type)};
    return false;
  });
  return found;
}

// Each "array" property whose "relate" "id" is in the set.
void EachDeptReference(const json::object& model, const DeptTypeSet& set,
                       const std::function<void(const std::string& key, const std::string& dept_model)>& f) {
  EachProperty(model, [&](const std::string& key, const json::object& def, std::string_view type) {
    if (type != "array") return true;
    const std::string_view id = RelateID(def);
    if (!id.empty() && set.count(id) > 0) f(key, std::string(id));
    return true;
  });
}

}  // namespace

std::string TableData::GetTableDeptField(const json::object& model) {
  return FindRelated(model, "Department", true).first;
}

std::string TableData::GetTableUserField(const json::object& model) { return FindRelated(model, "User", false).first; }

std::map<std::string, std::string> TableData::GetNewTableDeptFieldMap(const json::object& model,
                                                                      const DeptTypeSet& set) {
  std::map<std::string, std::string> out;
  EachDeptReference(model, set, [&](const std::string& key, const std::string& id) { out[key] = id; });
  return out;
}

std::map<std::string, std::string> TableData::GetNewDeptIDTableDeptFieldMap(const json::object& model,
                                                                            const DeptTypeSet& set) {
  std::map<std::string, std::string> out;
  EachDeptReference(model, set, [&](const std::string& key, const std::string& id) { out[id] = key; });
  return out;
}

bool TableData::IsTableDeptField(const json::object& model, const std::string& key, const DeptTypeSet& set) {
  bool found = false;
  EachDeptReference(model, set, [&](const std::string& k, const std::string&) { found = found || k == key; });
  return found;
}

std::string TableData::GetNewTableDeptField(const json::object& model, const std::string& id) {
  std::string found;
  EachProperty(model, [&](const std::string& key, const json::object& def, std::string_view type) {
    if (type != "array" || RelateID(def) != id || id.empty()) return true;
    found = key;
    return false;
  });
  return found;
}

std::vector<std::pair<std::string, std::string>> TableData::DeptTypeFields(const json::object& model,
                                                                           const DeptTypeSet& set) {
  std::vector<std::pair<std::string, std::string>> out;
  EachProperty(model, [&](const std::string& key, const json::object& def, std::string_view type) {
    if (type != "array" && type != "object") return true;
    const json::value* relate_to = Member(def, "relateTo");
    const std::string_view target = HasText(relate_to) ? TextOf(relate_to) : RelateID(def);
    if (!target.empty() && set.count(target) > 0) out.emplace_back(key, std::string(target));
    return true;
  });
  return out;
}

std::vector<std::string> TableData::DistinctTexts(const ctx::Context& c, const std::string& project,
                                                  const json::array& ids, const json::object& model,
                                                  const std::string& field, const std::string& type) const {
  std::vector<std::string> out;
  if (field.empty()) return out;
  const json::value* id = Member(model, "id");
  if (!HasText(id)) return out;
  db::Holder holder;
  db::QueryOption q;
  q.filter["id"] = ids;
  q.project[field] = 1;
  db_->FindFilter(c, project, std::string(id->get_string()), std::move(q), &holder);
  if (type != "object") return out;
  for (const auto& row : holder.rows) {
    const entity::Value& v = row.Get(field);
    const std::string* text = std::get_if<std::string>(&v);
    if (text == nullptr) continue;
    if (std::find(out.begin(), out.end(), *text) == out.end()) out.push_back(*text);
  }
  return out;
}

std::vector<std::string> TableData::QueryTableDataDept(const ctx::Context& c, const std::string& project,
                                                       const json::array& ids, const json::object& model) const {
  auto [field, type] = FindRelated(model, "Department", true);
  return DistinctTexts(c, project, ids, model, field, type);
}

std::vector<std::string> TableData::QueryTableDataUser(const ctx::Context& c, const std::string& project,
                                                       const json::array& ids, const json::object& model) const {
  auto [field, type] = FindRelated(model, "User", false);
  return DistinctTexts(c, project, ids, model, field, type);
}

bool TableData::FindUser(const ctx::Context& c, const std::string& project, const std::string& id,
                         entity::Row* out) const {
  const entity::Schema& users = entity::UserSchema();
  return db_->FindByID(c, project, users.TableName(), id, out, &users.Table());
}

std::vector<std::string> TableData::UserDepartmentIDs(const ctx::Context& c, const std::string& project,
                                                      const std::string& user_id) const {
  const entity::Schema& links = entity::UserDept();
  db::Holder holder;
  holder.type = &links.Table();
  db::QueryOption q;
  q.filter["userId"] = user_id;
  db_->FindFilter(c, project, links.TableName(), std::move(q), &holder);
  std::vector<std::string> ids;
  ids.reserve(holder.rows.size());
  for (const auto& row : holder.rows) ids.push_back(row.Text("departmentId"));
  return ids;
}

namespace {

std::vector<json::object> DocsByID(db::Client& db, const ctx::Context& c, const std::string& project,
                                   const entity::Schema& kind, const json::array& ids) {
  db::Holder holder;
  holder.type = &kind.Table();
  db::QueryOption q;
  q.filter["id"] = ids;
  db.FindFilter(c, project, kind.TableName(), std::move(q), &holder);
  std::vector<json::object> docs;
  docs.reserve(holder.rows.size());
  for (const auto& row : holder.rows) docs.push_back(kind.FromEntity(row));
  return docs;
}

}  // namespace

std::vector<json::object> TableData::DeptDocs(const ctx::Context& c, const std::string& project,
                                              const json::array& ids) const {
  return DocsByID(*db_, c, project, entity::DeptSchema(), ids);
}

std::vector<json::object> TableData::UserDocs(const ctx::Context& c, const std::string& project,
                                              const json::array& ids) const {
  return DocsByID(*db_, c, project, entity::UserSchema(), ids);
}

}  // namespace permission::store
