/*
 * Reads records and per-asset rows for the write paths and hands them back as JSON objects, ids or
 * counts. The row reads follow one path: fetch the model's layout, build a query option, let the
 * database client fill a holder, then convert the rows with that same layout. The holder has only
 * a bare pointer to the layout, so each method keeps its shared pointer until the conversion is
 * done. Some reads take the table from the layout's name, others from the caller, which lets an
 * archive copy be read in the same layout.
 */
#include "core/record/write/store/record_reads.h"

#include "core/record/write/store/statements.h"
#include "core/record/write/store/store_tables.h"
#include "lib/db/client.h"
#include "lib/entity/layout.h"

namespace record::write::store {

namespace {

// The rows of the record table the option selects, read in the record layout.
std::vector<entity::Row> SelectedRows(db::Client& db, const ctx::Context& c, const std::string& project,
                                      const std::string& table, const entity::TableDesc& layout, db::QueryOption option,
                                      const util::timeword::ColumnFormats& formats) {
  db::Holder holder{{}, &layout};
  db.FindFilterTable(c, project, table, std::move(option), &holder, formats);
  // Only the rows leave; the holder's layout pointer ends here, so callers pass their own layout
  // to the conversion.
  return std::move(holder.rows);
}

}  // namespace

int64_t RecordReads::Count(const ctx::Context& c, const std::string& project, const std::string& table) const {
  return layouts_.db().Count(c, project, table, db::QueryOption{});
}

json::object RecordReads::Newest(const ctx::Context& c, const std::string& project,
                                 const json::object& definition) const {
  auto layout = layouts_.RecordLayout(project, definition);
  db::QueryOption q;
  q.limit = 1;
  // The sort column has to exist in the table, so the layout decides it. With -1 (descending) and
  // a limit of 1, records created at 10, 30 and 20 give the one created at 30.
  q.sort[layout->FindColumn("createTime") ? "createTime" : "createTime_default"] = -1;
  db::Holder holder{{}, layout.get()};
  layouts_.db().FindFilter(c, project, layout->name, std::move(q), &holder);
  if (holder.rows.empty()) return {};
  return entity::RowToJson(*layout, holder.rows.front());
}

std::vector<std::string> RecordReads::IdsHolding(const ctx::Context& c, const std::string& project,
                                                 const json::object& definition, const std::string& id,
                                                 const std::string& name) const {
  auto layout = layouts_.RecordLayout(project, definition);
  db::QueryOption q;
  // No limit: records sharing the name, stored before names were checked, must not hide
  // the one holding the id.
  q.filter = json::object{{"$or", json::array{json::object{{"id", id}}, json::object{{"name", name}}}}};
  q.project = json::object{{"id", 1}};
  db::Holder holder{{}, layout.get()};
  layouts_.db().FindFilter(c, project, layout->name, std::move(q), &holder);
  std::vector<std::string> ids;
  for (const auto& row : holder.rows) {
    // An id not held as text is skipped, so the list can be shorter than the rows read.
    if (const auto* held = std::get_if<std::string>(&row.Get("id"))) ids.push_back(*held);
  }
  return ids;
}

bool RecordReads::Matches(const ctx::Context& c, const std::string& project, const std::string& table,
                          const std::string& id, const json::object& filter) const {
  db::QueryOption q;
  // The id and the caller's filter are separate operands of "$and", so a filter with its own "id"
  // key cannot replace the first: id "a" with the filter {"id": "b"} matches nothing.
  json::array all{json::object{{"id", id}}};
  // An empty filter adds no operand, which leaves a plain check that the record exists.
  if (!filter.empty()) all.push_back(filter);
  q.filter = json::object{{"$and", std::move(all)}};
  return layouts_.db().Count(c, project, table, std::move(q)) > 0;
}

std::vector<json::object> RecordReads::StoredRecords(const ctx::Context& c, const std::string& project,
                                                     const json::object& definition, json::object filter) const {
  auto layout = layouts_.RecordLayout(project, definition);
  db::QueryOption q;
  q.filter = std::move(filter);
  db::Holder holder{{}, layout.get()};
  // No limit or sort is set: every record under the filter is loaded at once, in whatever order
  // the database gives.
  layouts_.db().FindFilter(c, project, layout->name, std::move(q), &holder);
  std::vector<json::object> out;
  out.reserve(holder.rows.size());
  for (const auto& row : holder.rows) out.push_back(entity::RowToJson(*layout, row));
  return out;
}

std::vector<json::object> RecordReads::Select(const ctx::Context& c, const std::string& project,
                                              const std::string& table, const json::object& definition,
                                              db::QueryOption option,
                                              const util::timeword::ColumnFormats& formats) const {
  auto layout = layouts_.RecordLayout(project, definition);
  // Clears a projection the caller may have set, since a partial row would be converted as if it
  // were the whole record.
  option.project = {};  // whole records
  const std::vector<entity::Row> rows =
      SelectedRows(layouts_.db(), c, project, table, *layout, std::move(option), formats);
  std::vector<json::object> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(entity::RowToJson(*layout, row));
  return out;
}

std::vector<std::string> RecordReads::SelectIds(const ctx::Context& c, const std::string& project,
                                                const std::string& table, const json::object& definition,
                                                db::QueryOption option,
                                                const util::timeword::ColumnFormats& formats) const {
  auto layout = layouts_.RecordLayout(project, definition);
  // Replaces only the projection. Filter, sort and limit stay as the caller gave them, so the ids
  // stand for the same rows Select would read with that option.
  option.project = json::object{{"id", 1}};
  const std::vector<entity::Row> rows =
      SelectedRows(layouts_.db(), c, project, table, *layout, std::move(option), formats);
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    if (const auto* id = std::get_if<std::string>(&row.Get("id"))) ids.push_back(*id);
  }
  return ids;
}

std::vector<json::object> RecordReads::Assets(const ctx::Context& c, const std::string& project,
                                              const std::string& model, const json::object& definition,
                                              const std::vector<std::string>& ids) const {
  auto layout = layouts_.AssetLayout(project, definition);
  db::Holder holder{{}, layout.get()};
  // The per-asset table has one fixed name for all models, so the model is part of the filter;
  // record ids alone could also hit another model's rows. The result follows the rows found, not
  // `ids`: a record may have several rows or none, and no order is promised.
  layouts_.db().FindFilter(c, project, kAssets, Filter({{"tableInfo", model}, {"tableData", db::TextList(ids)}}),
                           &holder);
  std::vector<json::object> out;
  for (const auto& row : holder.rows) out.push_back(entity::RowToJson(*layout, row));
  return out;
}

}  // namespace record::write::store
