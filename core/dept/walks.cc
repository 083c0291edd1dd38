#include <algorithm>
#include <map>

#include "core/dept/logic.h"
#include "lib/db/client.h"
#include "lib/db/tree_walk.h"
#include "lib/entity/kinds.h"

namespace dept::logic {

namespace {

std::vector<std::string> Ids(const db::Holder& holder) {
  std::vector<std::string> ids;
  ids.reserve(holder.rows.size());
  for (const auto& row : holder.rows) ids.push_back(row.Text("id"));
  return ids;
}

const json::value* Member(const json::object& doc, std::string_view key) { return doc.if_contains(key); }

bool IsText(const json::value* v, std::string_view text) {
  return v != nullptr && v->is_string() && v->get_string() == text;
}

const entity::Schema* ParentKind(const std::string& key, const std::string& table) {
  if (key != "parent") return nullptr;
  return table == "dept" ? &entity::DeptSchema() : table == "catalog" ? &entity::CatalogSchema() : nullptr;
}

}  // namespace

void RecursionFindOps(const ctx::Context& c, std::vector<std::string>* checked, const std::string& start,
                      db::Client& db, const std::string& key, const std::string& project, const std::string& table) {
  const entity::Schema* kind = ParentKind(key, table);
  if (kind == nullptr) return;
  db::WalkBelow(checked, start, db::ParentLinks(c, db, project, *kind));
}

void RecursionFindOpsDept(const ctx::Context& c, std::vector<std::string>* checked, const std::string& start,
                          db::Client& db, const std::string& key, const std::string& project,
                          const std::string& table) {
  db::WalkBelow(checked, start, [&](const std::string& parent) {
    db::Holder holder;
    db::QueryOption q;
    if (!parent.empty()) q.filter[key] = json::object{{"$regex", parent}};
    q.project["id"] = 1;
    db.FindFilter(c, project, table, std::move(q), &holder);
    std::vector<std::string> ids = Ids(holder);
    std::erase(ids, std::string());
    return ids;
  });
}

std::vector<std::string> RecursionFindAssetByDept(const ctx::Context& c, const std::string& project, db::Client& db,
                                                  const std::vector<std::string>& ids) {
  return db::WithDescendants(c, db, project, entity::DeptSchema(), ids);
}

std::vector<std::string> RecursionFindCatalogByID(const ctx::Context& c, const std::string& project, db::Client& db,
                                                  const std::string& id) {
  return db::WithDescendants(c, db, project, entity::CatalogSchema(), {id});
}

std::string SelfRelationField(const json::object& model) {
  const json::value* id = Member(model, "id");
  const json::value* schema = Member(model, "schema");
  if (id == nullptr || !id->is_string() || schema == nullptr || !schema->is_object()) return "";
  const json::value* properties = Member(schema->get_object(), "properties");
  if (properties == nullptr || !properties->is_object()) return "";
  // Visited in key order, so that the choice among several fields is stable.
  std::map<std::string_view, const json::object*> sorted;
  for (const auto& [key, def] : properties->get_object()) {
    if (def.is_object()) sorted.emplace(key, &def.get_object());
  }
  const std::string_view own = id->get_string();
  std::string found;
  for (const auto& [key, def] : sorted) {
    const json::value* type = Member(*def, "type");
    if (!IsText(type, "object") && !IsText(type, "array")) continue;
    const json::value* relate_to = Member(*def, "relateTo");
    bool self = false;
    if (relate_to != nullptr && relate_to->is_string()) {
      self = relate_to->get_string() == own;
    } else if (const json::value* relate = Member(*def, "relate"); relate != nullptr && relate->is_object()) {
      self = IsText(Member(relate->get_object(), "id"), own);
    }
    if (self) found = std::string(key);
  }
  return found;
}

std::vector<std::string> RecursionFindAssetByDeptTable(const ctx::Context& c, const std::string& project,
                                                       db::Client& db, const std::vector<std::string>& ids,
                                                       const json::object& model) {
  std::vector<std::string> checked = ids;
  const std::string key = SelfRelationField(model);
  if (key.empty()) return checked;
  const std::string table(model.at("id").get_string());
  for (const auto& id : ids) RecursionFindOpsDept(c, &checked, id, db, key, project, table);
  return checked;
}

}  // namespace dept::logic
