// The walks of the department and catalog trees and of a department-type model's records
// over the SQL client. Reads catalog's "catalog" table and a model's record table
// (record's) beside the departments.
#include <string>
#include <vector>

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

// Null unless the key is "parent" and the table is "dept" or "catalog"; "parentId" on "catalog"
// gives null too.
const entity::Schema* ParentKind(const std::string& key, const std::string& table) {
  if (key != "parent") return nullptr;
  return table == "dept" ? &entity::DeptSchema() : table == "catalog" ? &entity::CatalogSchema() : nullptr;
}

}  // namespace

// For a pair ParentKind does not know, `checked` stays as it was and no error is raised.
void RecursionFindOps(const ctx::Context& c, std::vector<std::string>* checked, const std::string& start,
                      db::Client& db, const std::string& key, const std::string& project, const std::string& table) {
  const entity::Schema* kind = ParentKind(key, table);
  if (kind == nullptr) return;
  db::WalkBelow(checked, start, db::ParentLinks(c, db, project, *kind));
}

// The key column holds relation text such as {"id":"r1"}, not a bare id, so each step matches the
// parent's id as a pattern inside it. Looking below "r1" thus also finds a record that stores
// ["r1x"].
void RecursionFindOpsDept(const ctx::Context& c, std::vector<std::string>* checked, const std::string& start,
                          db::Client& db, const std::string& key, const std::string& project,
                          const std::string& table) {
  db::WalkBelow(checked, start, [&](const std::string& parent) {
    db::Holder holder;
    db::QueryOption q;
    // An empty parent sets no filter, so the step returns the ids of all records in the table.
    if (!parent.empty()) q.filter[key] = json::object{{"$regex", parent}};
    q.project["id"] = 1;
    db.FindFilter(c, project, table, std::move(q), &holder);
    std::vector<std::string> ids = Ids(holder);
    // An empty id must not enter the walk: taken as the next parent, it would match every record.
    std::erase(ids, std::string());
    return ids;
  });
}

// Given ids stay as passed, repeats included; Store::Expand is the variant that lists each once.
std::vector<std::string> RecursionFindAssetByDept(const ctx::Context& c, const std::string& project, db::Client& db,
                                                  const std::vector<std::string>& ids) {
  return db::WithDescendants(c, db, project, entity::DeptSchema(), ids);
}

// The answer starts with `id` itself, even when no catalog has it below or above another.
std::vector<std::string> RecursionFindCatalogByID(const ctx::Context& c, const std::string& project, db::Client& db,
                                                  const std::string& id) {
  return db::WithDescendants(c, db, project, entity::CatalogSchema(), {id});
}

}  // namespace dept::logic
