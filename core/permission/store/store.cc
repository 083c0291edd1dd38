/*
 * Gives the permission logic its table data in two ways. Questions about which property of a model
 * points at departments or users are answered from the model document alone, by the entity helpers
 * and without a database. The other methods build a query option, run it through the shared SQL
 * client and reduce the rows to ids, counts or documents. The two meet where a model's department
 * or user property is found first and the ids stored in it are then read from the model's record
 * table.
 */
#include "core/permission/store/store.h"

#include <algorithm>
#include <utility>

#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/entity/model_fields.h"

namespace permission::store {

namespace {

// Null when the key is absent; HasText accepts that null, so the two can be chained without a
// check between them.
const json::value* Member(const json::object& o, std::string_view key) { return o.if_contains(key); }

bool HasText(const json::value* v) { return v != nullptr && v->is_string(); }

}  // namespace

std::string TableData::GetTableDeptField(const json::object& model) { return entity::DeptField(model); }

std::string TableData::GetTableUserField(const json::object& model) { return entity::UserField(model); }

std::map<std::string, std::string> TableData::GetNewTableDeptFieldMap(const json::object& model,
                                                                      const DeptTypeSet& set) {
  return entity::DeptFieldMap(model, set);
}

std::map<std::string, std::string> TableData::GetNewDeptIDTableDeptFieldMap(const json::object& model,
                                                                            const DeptTypeSet& set) {
  return entity::DeptModelFieldMap(model, set);
}

bool TableData::IsTableDeptField(const json::object& model, const std::string& key, const DeptTypeSet& set) {
  return entity::IsDeptField(model, key, set);
}

std::string TableData::GetNewTableDeptField(const json::object& model, const std::string& id) {
  return entity::DeptFieldOf(model, id);
}

std::vector<std::pair<std::string, std::string>> TableData::DeptTypeFields(const json::object& model,
                                                                           const DeptTypeSet& set) {
  return entity::DeptTypeFields(model, set);
}

std::vector<std::string> TableData::DistinctTexts(const ctx::Context& c, const std::string& project,
                                                  const json::array& ids, const json::object& model,
                                                  const std::string& field, const std::string& type) const {
  std::vector<std::string> out;
  // An empty field means the model has no matching property, so the answer is empty without a
  // query.
  if (field.empty()) return out;
  const json::value* id = Member(model, "id");
  // The model's id is also the name of its record table, so without a text there is no table to
  // read.
  if (!HasText(id)) return out;
  db::Holder holder;
  db::QueryOption q;
  q.filter["id"] = ids;
  // Only the one column is selected, as nothing else of the records is used.
  q.project[field] = 1;
  db_->FindFilter(c, project, std::string(id->get_string()), std::move(q), &holder);
  // Ids are collected for the type "object" only. For another type the list stays empty, though an
  // error thrown by the read above still reaches the caller.
  if (type != "object") return out;
  for (const auto& row : holder.rows) {
    const entity::Value& v = row.Get(field);
    const std::string* text = std::get_if<std::string>(&v);
    // A null or a value of another kind is skipped; an empty text is a text and is kept like the
    // others.
    if (text == nullptr) continue;
    // The linear search keeps the order of first appearance: rows holding "d1", "d2", "d1" give
    // "d1", "d2". Its cost grows with the number of distinct ids, not only with the rows.
    if (std::find(out.begin(), out.end(), *text) == out.end()) out.push_back(*text);
  }
  return out;
}

std::vector<std::string> TableData::QueryTableDataDept(const ctx::Context& c, const std::string& project,
                                                       const json::array& ids, const json::object& model) const {
  // The pair holds the property's key and its type; DistinctTexts needs both, the key as the
  // column and the type to decide whether ids are collected.
  auto [field, type] = entity::RelatedField(model, "Department", true);
  return DistinctTexts(c, project, ids, model, field, type);
}

std::vector<std::string> TableData::QueryTableDataUser(const ctx::Context& c, const std::string& project,
                                                       const json::array& ids, const json::object& model) const {
  auto [field, type] = entity::RelatedField(model, "User", false);
  return DistinctTexts(c, project, ids, model, field, type);
}

int64_t TableData::CountModels(const ctx::Context& c, const std::string& project, const json::object& filter) const {
  db::QueryOption q;
  // The caller's filter is used as it is; no condition is added here.
  q.filter = filter;
  return db_->Count(c, project, "table", std::move(q));
}

bool TableData::FindUser(const ctx::Context& c, const std::string& project, const std::string& id,
                         entity::Row* out) const {
  const entity::Schema& users = entity::UserSchema();
  // The schema supplies both the table name and the description by which the row is typed, so the
  // two cannot drift apart.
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
  // One entry is made per link row, so a user without links gets an empty list.
  for (const auto& row : holder.rows) ids.push_back(row.Text("departmentId"));
  return ids;
}

namespace {

// Shared by the department and user reads, which differ only in the schema. The result follows the
// rows, not `ids`: an id without a row has no entry, so callers must match by the document's "id"
// and not by position.
std::vector<json::object> DocsByID(db::Client& db, const ctx::Context& c, const std::string& project,
                                   const entity::Schema& kind, const json::array& ids) {
  db::Holder holder;
  holder.type = &kind.Table();
  db::QueryOption q;
  // An empty id list is not handled apart; it goes to the client as an empty list.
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
