/*
 * Writes and deletes the rows of "table_record" by the pair of model ("tableInfo") and asset
 * ("tableData") instead of by row id. SaveRecordAsset goes straight to the client; the others run
 * on the SimpleClient handed in and neither begin nor commit anything, so the caller decides which
 * writes belong together. Removing a whole model also clears its parent links and focus marks when
 * the caller asks for it.
 */
#include "core/table_record/reads.h"

#include <utility>

#include "core/table_record/store/store.h"
#include "lib/db/client.h"
#include "lib/db/query_option.h"

namespace table_record::store {

namespace {

// `records` goes into the filter as given: a single id, as RenameRecordAssetByTx passes, or
// another form the client's filters take.
db::QueryOption OfRecords(const std::string& model, const json::value& records) {
  db::QueryOption q;
  q.filter = json::object{{"tableInfo", model}, {"tableData", records}};
  return q;
}

void DeleteNaming(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, const char* table,
                  const char* column, const std::string& model) {
  db::QueryOption q;
  q.filter = json::object{{column, model}};
  tx.DeleteFilter(c, project, table, std::move(q));
}

}  // namespace

void SaveRecordAsset(const ctx::Context& c, db::Client& db, const std::string& project, const db::Record& row) {
  std::vector<db::Record> records{row};
  db.Save(c, project, kTable, &records);
}

void CreateRecordAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                            std::vector<db::Record>* rows) {
  // No rows is a valid call; the client is not reached.
  if (rows->empty()) return;
  tx.Create(c, project, kTable, rows);
}

void UpdateRecordAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                            const std::string& model, const json::value& records, const db::Record& values) {
  tx.UpdateMany(c, project, kTable, OfRecords(model, records), values);
}

int64_t DeleteRecordAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                               const std::string& model, const json::value& records, bool archived) {
  return tx.DeleteFilter(c, project, archived ? kArchiveTable : kTable, OfRecords(model, records));
}

void RenameRecordAssetByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                           const std::string& model, const std::string& id, const std::string& new_id) {
  db::Record moved;
  // The field written is also one the filter matches on: renaming a1 to a2 in m1 finds {tableInfo
  // m1, tableData a1} and sets "tableData" to a2.
  moved.row.Set("tableData", new_id);
  tx.UpdateMany(c, project, kTable, OfRecords(model, json::value(id)), moved);
}

void DeleteModelRowsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                         const std::string& model, const ModelRows& rows) {
  DeleteNaming(c, tx, project, kTable, "tableInfo", model);
  if (rows.links) {
    DeleteNaming(c, tx, project, kParentTable, "tableId", model);
    // A link names a model at both ends, so a second delete is needed: without it, links from
    // other models' assets to a parent in this model would stay.
    DeleteNaming(c, tx, project, kParentTable, "tableParentId", model);
  }
  if (rows.focus) DeleteNaming(c, tx, project, kFocusTable, "tableId", model);
}

}  // namespace table_record::store
