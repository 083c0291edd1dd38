// The record store's reads and the writes outside the record transactions.
#include <string>
#include <vector>

#include "core/model/reads.h"
#include "core/record/write/store.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace record::write::store {

void TableData::ChangeTableStruct(const std::string& project, const std::string& table,
                                  const json::object& definition) const {
  layouts_->WidenRecordTable(project, table, definition);
}

std::shared_ptr<const entity::TableDesc> TableData::RecordLayout(const std::string& project,
                                                                 const json::object& definition) const {
  return layouts_->RecordLayout(project, definition);
}

std::shared_ptr<const entity::TableDesc> TableData::AssetLayout(const std::string& project,
                                                                const json::object& definition) const {
  return layouts_->AssetLayout(project, definition);
}

// The default option carries no condition of its own, so this counts the table's rows, not a
// selection.
int64_t TableData::Count(const ctx::Context& c, const std::string& project, const std::string& table) const {
  return db_->Count(c, project, table, db::QueryOption{});
}

// Sorts descending on creation time and takes one row. An empty table gives an empty object, so
// callers must test for that before reading fields.
json::object TableData::Newest(const ctx::Context& c, const std::string& project,
                               const json::object& definition) const {
  auto layout = RecordLayout(project, definition);
  db::QueryOption q;
  q.limit = 1;
  // The layout decides the sort column: a definition whose layout has no "createTime" column is
  // ordered by "createTime_default" instead.
  q.sort[layout->FindColumn("createTime") ? "createTime" : "createTime_default"] = -1;
  db::Holder holder{{}, layout.get()};
  db_->FindFilter(c, project, layout->name, std::move(q), &holder);
  if (holder.rows.empty()) return {};
  return entity::RowToJson(*layout, holder.rows.front());
}

// Can answer several ids. With id "A1" and name "Pump", the rows (A1, Valve) and (B2, Pump) both
// match, giving A1 and B2, so a caller must compare the ids with its own to tell a clash from the
// record itself.
std::vector<std::string> TableData::IdsHolding(const ctx::Context& c, const std::string& project,
                                              const json::object& definition, const std::string& id,
                                              const std::string& name) const {
  auto layout = RecordLayout(project, definition);
  db::QueryOption q;
  // No limit: records sharing the name, stored before names were checked, must not hide
  // the one holding the id.
  q.filter = json::object{{"$or", json::array{json::object{{"id", id}}, json::object{{"name", name}}}}};
  q.project = json::object{{"id", 1}};
  db::Holder holder{{}, layout.get()};
  db_->FindFilter(c, project, layout->name, std::move(q), &holder);
  std::vector<std::string> ids;
  for (const auto& row : holder.rows) {
    // A row whose id is not held as a string is left out rather than failing the read.
    if (const auto* held = std::get_if<std::string>(&row.Get("id"))) ids.push_back(*held);
  }
  return ids;
}

// Asks the database whether the one record meets the filter, by counting rows instead of loading
// them. A record that does not exist therefore answers false, just like one that fails the filter.
bool TableData::Matches(const ctx::Context& c, const std::string& project, const std::string& table,
                        const std::string& id, const json::object& filter) const {
  db::QueryOption q;
  json::array all{json::object{{"id", id}}};
  // The filter joins as a second "$and" member instead of being merged into the first, so a
  // condition on "id" inside it cannot overwrite the id tested here. An empty filter is not added,
  // which leaves a plain existence check.
  if (!filter.empty()) all.push_back(filter);
  q.filter = json::object{{"$and", std::move(all)}};
  return db_->Count(c, project, table, std::move(q)) > 0;
}

// Reads through the record layout and turns each row back into JSON with that same layout. The
// filter is taken over by value and moved into the query.
std::vector<json::object> TableData::StoredRecords(const ctx::Context& c, const std::string& project,
                                                   const json::object& definition, json::object filter) const {
  auto layout = RecordLayout(project, definition);
  db::QueryOption q;
  q.filter = std::move(filter);
  db::Holder holder{{}, layout.get()};
  db_->FindFilter(c, project, layout->name, std::move(q), &holder);
  std::vector<json::object> out;
  out.reserve(holder.rows.size());
  for (const auto& row : holder.rows) out.push_back(entity::RowToJson(*layout, row));
  return out;
}

// Updates go in the order given, inside one transaction, so a failure on the third record also
// undoes the first two. If an id appears twice, its later entry is applied after the earlier one.
void TableData::WriteColumns(const ctx::Context& c, const std::string& project, const std::string& table,
                             const std::vector<std::pair<std::string, json::object>>& updates) const {
  if (updates.empty()) return;
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    db_->Transaction([&](db::SimpleClient& tx) {
      for (const auto& [id, columns] : updates) {
        db::Record r;
        // Only the keys present are set on the row. A JSON null is set too, as an empty value,
        // which differs from leaving the key out.
        for (const auto& [key, v] : columns) r.row.Set(key, LooseValue(v));
        tx.Update(c, project, table, db::Param(id), r);
      }
    });
  });
}

void TableData::SaveUserDepts(const ctx::Context& c, const std::string& project,
                              const std::vector<entity::Row>& rows) const {
  if (rows.empty()) return;
  std::vector<db::Record> records;
  for (const auto& r : rows) records.push_back(db::Record{r, &entity::UserDept().Table()});
  db_->Save(c, project, entity::UserDept().TableName(), &records);
}

// Swaps the links of one department and table for the given rows. The rows are not checked against
// dept_id and table: a row naming another pair is inserted, but the old links of that pair are not
// removed.
void TableData::ReplaceUserDepts(const ctx::Context& c, const std::string& project, const std::string& dept_id,
                                 const std::string& table, const std::vector<entity::Row>& rows) const {
  const std::string_view name = entity::UserDept().TableName();
  const db::TableSpec kinds[] = {{name, &entity::UserDept().Table()}};
  // Has to come before the transaction, whose first statement is a delete on this table.
  db_->CreateTables(c, project, kinds);
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    db_->Transaction([&](db::SimpleClient& tx) {
      db::QueryOption q;
      q.filter = json::object{{"departmentId", dept_id}, {"tableId", table}};
      tx.DeleteFilter(c, project, name, std::move(q));
      // With no rows the call is a plain removal: the delete above still commits.
      if (rows.empty()) return;
      std::vector<db::Record> records;
      for (const auto& r : rows) records.push_back(db::Record{r, &entity::UserDept().Table()});
      tx.Create(c, project, name, &records);
    });
  });
}

void TableData::SaveAsset(const ctx::Context& c, const std::string& project, const TypedRow& row) const {
  // The record holds a bare pointer to the layout, which row keeps alive until Save returns.
  std::vector<db::Record> records{db::Record{row.row, row.layout.get()}};
  db_->Save(c, project, "table_record", &records);
}

void TableData::Save(const ctx::Context& c, const std::string& project, const std::string& table,
                     const json::object& doc) const {
  db::Record r;
  for (const auto& [key, v] : doc) r.row.Set(key, LooseValue(v));
  std::vector<db::Record> records{std::move(r)};
  db_->Save(c, project, table, &records);
}

// Sets just the keys found in doc on the record with this id. Values pass through LooseValue, so a
// nested object arrives as JSON text.
void TableData::UpdateByID(const ctx::Context& c, const std::string& project, const std::string& table,
                           const std::string& id, const json::object& doc) const {
  db::Record r;
  for (const auto& [key, v] : doc) r.row.Set(key, LooseValue(v));
  db_->UpdateByID(c, project, table, db::Param(id), r);
}

entity::Value LooseValue(const json::value& v) {
  if (v.is_null()) return std::monostate{};
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_bool()) return v.get_bool();
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_double()) return v.get_double();
  return json::Marshal(v);
}

}  // namespace record::write::store
