#include "core/kit/record_store.h"

#include <algorithm>

#include "lib/db/client.h"
#include "lib/entity/credential.h"
#include "lib/entity/schema.h"

namespace kit {

namespace {

// One empty key for the whole program, built on first use, so that a reference to it stays valid.
const entity::CredentialKey& NoKey() {
  static const entity::CredentialKey none;
  return none;
}

}  // namespace

std::vector<std::string> DistinctTexts(const std::vector<entity::Row>& rows, std::string_view column) {
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    std::string id = row.Text(column);
    // The linear search keeps row order: the texts b, a, b and an empty one give b, a. Its cost
    // grows with the square of the distinct texts, which suits a page of rows.
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

void DropUserSecrets(entity::Row& user) {
  user.values.erase("password");
  user.values.erase("oldPwdList");
}

// Only the address of the kind is kept, so the schema must outlive the table.
RecordTable::RecordTable(std::shared_ptr<db::Client> db, const entity::Schema& kind, TableShape shape)
    : db_(std::move(db)), kind_(&kind), shape_(std::move(shape)) {}

int64_t RecordTable::CountHolders(const ctx::Context& c, std::string_view project, std::string_view id,
                                  std::string_view column, std::string_view value) const {
  db::QueryOption q;
  // Leaving out the record's own id lets it keep its value: saving record a under the name x
  // counts only other records named x.
  q.filter = json::object{{"id", json::object{{"$ne", id}}}, {column, value}};
  return db_->Count(c, project, kind_->TableName(), std::move(q), &kind_->Table());
}

int64_t RecordTable::Count(const ctx::Context& c, std::string_view project, json::object filter) const {
  db::QueryOption q;
  q.filter = std::move(filter);
  return db_->Count(c, project, kind_->TableName(), std::move(q), &kind_->Table());
}

RowPage RecordTable::QueryRows(const ctx::Context& c, std::string_view project, db::QueryOption option) const {
  // With "id" set here, a caller that projects nothing still sends a projection. The unlisted keys
  // are erased last, so they win over both the caller's keys and the listed ones.
  option.project["id"] = 1;
  for (const auto& key : shape_.listed) option.project[key] = 1;
  for (const auto& key : shape_.unlisted) option.project.erase(key);
  db::Holder h;
  h.type = &kind_->Table();
  RowPage out;
  out.count = db_->FindFilter(c, project, kind_->TableName(), std::move(option), &h);
  out.rows = std::move(h.rows);
  for (auto& row : out.rows) {
    // A second removal, on the rows themselves, holds whatever columns the database call returned.
    for (const auto& key : shape_.unlisted) row.values.erase(key);
  }
  return out;
}

RecordPage RecordTable::Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const {
  RowPage rows = QueryRows(c, project, std::move(option));
  RecordPage out{rows.count, {}};
  out.docs.reserve(rows.rows.size());
  for (const auto& row : rows.rows) out.docs.push_back(ToDoc(row));
  return out;
}

std::optional<entity::Row> RecordTable::GetRow(const ctx::Context& c, std::string_view project,
                                               std::string_view id) const {
  entity::Row row;
  if (!db_->FindByID(c, project, kind_->TableName(), std::string(id), &row, &kind_->Table())) return std::nullopt;
  return row;
}

std::optional<json::object> RecordTable::Get(const ctx::Context& c, std::string_view project,
                                             std::string_view id) const {
  auto row = GetRow(c, project, id);
  if (!row) return std::nullopt;
  return ToDoc(*row);
}

db::Record RecordTable::Written(entity::Row row) const {
  // Runs for replaces as well as updates, so a value the caller sets for such a column is dropped.
  for (const auto& key : shape_.unwritten) row.values.erase(key);
  return db::Record{std::move(row), &kind_->Table()};
}

void RecordTable::CreateRow(const ctx::Context& c, std::string_view project, entity::Row row) const {
  std::vector<db::Record> rows{Written(std::move(row))};
  db_->Save(c, project, kind_->TableName(), &rows);
}

void RecordTable::UpdateRow(const ctx::Context& c, std::string_view project, entity::Row row) const {
  db_->UpdateModel(c, project, kind_->TableName(), Written(std::move(row)));
}

void RecordTable::ReplaceRow(const ctx::Context& c, std::string_view project, entity::Row row) const {
  db_->ReplaceModel(c, project, kind_->TableName(), Written(std::move(row)));
}

void RecordTable::Create(const ctx::Context& c, std::string_view project, const json::object& doc) const {
  CreateRow(c, project, ToRow(doc));
}

void RecordTable::Update(const ctx::Context& c, std::string_view project, std::string_view id,
                         const json::object& doc) const {
  entity::Row row = ToRow(doc);
  // Set after the conversion, so the argument wins over an id in the document; the row's id is
  // what names the record to write.
  row.Set("id", std::string(id));
  UpdateRow(c, project, std::move(row));
}

void RecordTable::Replace(const ctx::Context& c, std::string_view project, std::string_view id,
                          const json::object& doc) const {
  entity::Row row = ToRow(doc);
  row.Set("id", std::string(id));
  ReplaceRow(c, project, std::move(row));
}

void RecordTable::Delete(const ctx::Context& c, std::string_view project, std::string_view id) const {
  db_->DeleteByID(c, project, kind_->TableName(), std::string(id));
}

entity::Row RecordTable::ToRow(const json::object& doc) const {
  // The conversion takes a reference, so a shape without a key passes the empty one.
  return kind_->ToEntity(doc, shape_.key ? *shape_.key : NoKey());
}

json::object RecordTable::ToDoc(const entity::Row& row) const {
  return kind_->FromEntity(row, shape_.key ? *shape_.key : NoKey());
}

}  // namespace kit
