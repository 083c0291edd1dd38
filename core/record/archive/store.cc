/*
 * Moves a model's records between its live table and its archive table, together with their rows
 * in the shared asset table. PrepareArchive brings the tables to the model's current layout, and
 * Archive and Restore then copy and delete within one transaction each. Neither of those creates
 * or widens a table, so PrepareArchive has to come before Archive.
 */
#include "core/record/archive/store.h"

#include "core/model/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/entity/row.h"

namespace record::archive::store {

namespace {

constexpr const char* kAssets = "table_record";
constexpr const char* kArchivedAssets = "table_record_archive";
constexpr const char* kParents = "table_record_schema";
constexpr const char* kFocus = "table_data_focus";

db::QueryOption Filter(json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  return q;
}

json::array List(const std::vector<std::string>& ids) {
  json::array out;
  for (const auto& id : ids) out.push_back(json::value(id));
  return out;
}

// Gives an empty string when the id is missing or not text. The moves build table names and
// filters from the result without checking it, so the model passed in must carry a text id.
std::string ModelId(const json::object& model) {
  const json::value* id = model.if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

// Only an array with an element equal to "device" counts; a plain string or a missing "function"
// gives false.
bool IsDevice(const json::object& model) {
  const json::value* f = model.if_contains("function");
  if (!f || !f->is_array()) return false;
  for (const auto& e : f->get_array()) {
    if (e.is_string() && e.get_string() == "device") return true;
  }
  return false;
}

// Moves the rows the filter selects from one table to another inside the transaction: one
// INSERT ... SELECT over the columns of the layout both tables were widened to, then the
// DELETE of the same rows.
int64_t MoveRows(db::SimpleClient& tx, const ctx::Context& c, const std::string& project, const std::string& from,
                 const std::string& to, json::object filter, const entity::TableDesc& type) {
  // The same filter selects the rows for the copy and for the delete, so it is copied here and
  // moved only into its last use. When nothing was copied the delete is skipped.
  const int64_t copied = tx.CopyFilter(c, project, from, to, type, Filter(filter));
  if (copied == 0) return 0;
  tx.DeleteFilter(c, project, from, Filter(std::move(filter)));
  return copied;
}

}  // namespace

Settings::Settings(std::shared_ptr<db::Client> db, const entity::Schema& kind)
    : RecordTable(std::move(db), kind, kit::TableShape().Hide({"uid"})) {}

std::string ArchiveTable(const std::string& model_id) { return model_id + "_@archive"; }

Moves::Moves(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts)
    : db_(std::move(db)), layouts_(std::move(layouts)) {}

void Moves::PrepareArchive(const ctx::Context& c, const std::string& project, const json::object& model) const {
  const std::string id = ModelId(model);
  layouts_->WidenRecordTable(project, id, model);
  layouts_->WidenRecordTable(project, ArchiveTable(id), model);
  const auto assets = layouts_->AssetLayout(project, model);
  db_->UpdateTable(c, project, kAssets, *assets);
  db_->UpdateTable(c, project, kArchivedAssets, *assets);
  // The link tables the move deletes from, which a project may not have made yet.
  db_->UpdateTable(c, project, kParents, entity::TableDataParent().Table());
  // Uses the same condition as the focus delete in Archive, so that delete only runs for models
  // whose focus table is prepared here.
  if (IsDevice(model)) db_->UpdateTable(c, project, kFocus, entity::TableDataStatusFocus().Table());
}

int64_t Moves::Archive(const ctx::Context& c, const std::string& project, const json::object& model,
                       const std::vector<std::string>& ids) const {
  // An empty list ends here, before any layout is read or transaction opened.
  if (ids.empty()) return 0;
  const std::string id = ModelId(model);
  const auto records = layouts_->RecordLayout(project, model);
  const auto assets = layouts_->AssetLayout(project, model);
  const bool device = IsDevice(model);
  int64_t moved = 0;
  db_->Transaction([&](db::SimpleClient& tx) {
    moved = MoveRows(tx, c, project, id, ArchiveTable(id), json::object{{"id", List(ids)}}, *records);
    // The asset rows name their model and record in "tableInfo" and "tableData", while the link
    // and focus rows below use "tableId" and "tableDataId". The result of this move is not
    // counted: the number returned covers records only, so two records with five asset rows give
    // 2.
    MoveRows(tx, c, project, kAssets, kArchivedAssets, json::object{{"tableInfo", id}, {"tableData", List(ids)}},
             *assets);
    tx.DeleteFilter(c, project, kParents, Filter(json::object{{"tableId", id}, {"tableDataId", List(ids)}}));
    if (device) tx.DeleteFilter(c, project, kFocus, Filter(json::object{{"tableId", id}, {"tableDataId", List(ids)}}));
  });
  return moved;
}

bool Moves::Restore(const ctx::Context& c, const std::string& project, const json::object& model,
                    const std::string& record_id) const {
  const std::string id = ModelId(model);
  const auto records = layouts_->RecordLayout(project, model);
  const auto assets = layouts_->AssetLayout(project, model);
  bool found = false;
  db_->Transaction([&](db::SimpleClient& tx) {
    found = MoveRows(tx, c, project, ArchiveTable(id), id, json::object{{"id", record_id}}, *records) > 0;
    // Without an archived record the asset rows stay where they are. When there is one, only the
    // record and its asset rows come back; the parent links and focus rows that Archive deleted
    // are not rebuilt.
    if (!found) return;
    MoveRows(tx, c, project, kArchivedAssets, kAssets, json::object{{"tableInfo", id}, {"tableData", record_id}},
             *assets);
  });
  return found;
}

}  // namespace record::archive::store
