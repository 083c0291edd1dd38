// The record store's reads and the writes outside the record transactions.
#include <string>
#include <vector>

#include "core/model/reads.h"
#include "core/record/write/store.h"
#include "lib/db/client.h"
#include "lib/entity/layout.h"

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

int64_t TableData::Count(const ctx::Context& c, const std::string& project, const std::string& table) const {
  return db_->Count(c, project, table, db::QueryOption{});
}

// Reads at most one row, sorted by creation time downwards; a table without records gives an empty
// object.
json::object TableData::Newest(const ctx::Context& c, const std::string& project,
                               const json::object& definition) const {
  // The holder below keeps a bare pointer to this layout, so the shared pointer has to live until
  // the row has been turned into JSON.
  auto layout = RecordLayout(project, definition);
  db::QueryOption q;
  q.limit = 1;
  // A layout without a createTime column is sorted by createTime_default instead.
  q.sort[layout->FindColumn("createTime") ? "createTime" : "createTime_default"] = -1;
  db::Holder holder{{}, layout.get()};
  db_->FindFilter(c, project, layout->name, std::move(q), &holder);
  if (holder.rows.empty()) return {};
  return entity::RowToJson(*layout, holder.rows.front());
}

// Id and filter become separate members of one $and, so a filter with its own "id" narrows the
// test and cannot replace the record's id. Id "7" with {"status": "on"} gives {"$and": [{"id":
// "7"}, {"status": "on"}]}; an empty filter leaves a plain test that the record exists.
bool TableData::Matches(const ctx::Context& c, const std::string& project, const std::string& table,
                        const std::string& id, const json::object& filter) const {
  db::QueryOption q;
  json::array all{json::object{{"id", id}}};
  if (!filter.empty()) all.push_back(filter);
  q.filter = json::object{{"$and", std::move(all)}};
  return db_->Count(c, project, table, std::move(q)) > 0;
}

void TableData::SaveAsset(const ctx::Context& c, const std::string& project, const TypedRow& row) const {
  // The record borrows the layout from the caller's row, which outlives this call.
  std::vector<db::Record> records{db::Record{row.row, row.layout.get()}};
  db_->Save(c, project, "table_record", &records);
}

// The row carries no layout: its columns are the document's keys, with values shaped by LooseValue
// alone.
void TableData::Save(const ctx::Context& c, const std::string& project, const std::string& table,
                     const json::object& doc) const {
  db::Record r;
  for (const auto& [key, v] : doc) r.row.Set(key, LooseValue(v));
  std::vector<db::Record> records{std::move(r)};
  db_->Save(c, project, table, &records);
}

// Only the document's keys are set on the row. A null member is set as a null value, which differs
// from leaving the key out.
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
  // Only lists and documents get here, since the tests above cover the scalar kinds: [1,2] is
  // stored as the text "[1,2]", while 5 stays an integer.
  return json::Marshal(v);
}

}  // namespace record::write::store
