// What the per-asset record store offers other domains' stores: the rows of a model's
// records ("table_record", archived ones in "table_record_archive"), their parent links
// and their focus marks that the record writes create, change, move and remove with their
// records, the moves into and out of the archive copy that the record archive makes, and
// the rows the model writes remove with their model, on the caller's own client or
// transaction: one commit, no extra round trip. Failures pass unchanged; the caller's
// transaction decides what is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
struct Record;
}  // namespace db

namespace table_record::store {

// The row stored alone, a stored row of its id overwritten.
void SaveRecordAsset(const ctx::Context& c, db::Client& db, const std::string& project, const db::Record& row);
// The rows inserted in one statement.
void CreateRecordAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                            std::vector<db::Record>* rows);
// The rows of the model's records `records` (a record id, or a list of them) take the
// values.
void UpdateRecordAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                            const std::string& model, const json::value& records, const db::Record& values);
// The rows of the model's records `records` removed (`archived`: those of the archive
// copy); the number removed.
int64_t DeleteRecordAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                               const std::string& model, const json::value& records, bool archived);
// The record's row moves to its new id, its settings kept.
void RenameRecordAssetByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                           const std::string& model, const std::string& id, const std::string& new_id);

// `assets` is the per-asset layout both tables were widened to. ArchiveAssetsByTx moves
// the rows of the model's records `ids` into the archive copy and deletes their parent
// links and, for a device model, their focus rows. RestoreAssetsByTx moves the record's
// rows back.
void ArchiveAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                       const std::string& model_id, const std::vector<std::string>& ids,
                       const entity::TableDesc& assets, bool device);
void RestoreAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                       const std::string& model_id, const std::string& record_id, const entity::TableDesc& assets);

// The parent links ("table_record_schema", rows of entity::TableDataParent) and the users'
// focus marks ("table_data_focus", rows of entity::TableDataStatusFocus) of a model's
// records, written with the records (store/store_record_links.cc).
// CreateParentLinksByTx and CreateFocusMarksByTx insert the rows in one statement each.
void CreateParentLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                           std::vector<db::Record>* links);
void CreateFocusMarksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          std::vector<db::Record>* marks);
// The user's mark on the model's record, as a row CreateFocusMarksByTx inserts.
db::Record FocusMark(const std::string& model, const std::string& record, const std::string& user_id, bool focus);
// The links of the model's records `records` (a record id, or a list of them) to their
// parents go.
void DeleteParentLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                           const std::string& model, const json::value& records);
// The marks on the model's records `records` go: the user's alone, or every user's when
// `user_id` is null.
void DeleteFocusMarksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& model, const json::value& records, const std::string* user_id);
// The user's mark on the record takes `focus`.
void SetFocusByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, const std::string& model,
                  const std::string& record, const std::string& user_id, bool focus);
// The record's links, as child and as parent, and the user's mark on it move to its new id.
void RenameRecordLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                           const std::string& model, const std::string& id, const std::string& new_id,
                           const std::string& user_id);

// The rows of a removed model's records: with `links` their parent links too (the model as
// child or as parent), with `focus` the users' focus on them.
struct ModelRows {
  bool links = false;
  bool focus = false;
};
void DeleteModelRowsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                         const std::string& model, const ModelRows& rows = {});

}  // namespace table_record::store
