// The record writes as stored: a record row of a model's record table together with its
// parent links ("table_record_schema") and, for device models, the caller's focus flag
// ("table_data_focus"), each write one transaction; after a missing project database,
// table or column the link tables (and for updates the record table) are created or
// widened and the transaction runs once more, never a third time. Also the storage-only
// writes of other services and the per-asset row. Failures are thrown as
// errors::ResponseError.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"
#include "lib/util/time_words.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db
namespace model::store {
class RecordLayouts;
}

namespace record::write::store {

// A typed record row with the layout that types it.
struct TypedRow {
  std::shared_ptr<const entity::TableDesc> layout;
  entity::Row row;
};

// What a write names: the project, the record table (the model id), the record, the
// caller (the focus owner) and the document (its "focus" value).
// A serial number drawn before a record's transaction and taken on it: the counter's key,
// the value it held when read (none: no row yet) and the index drawn.
struct SerialClaim {
  std::string key;
  std::optional<int64_t> stored;
  int64_t index = 0;
};
// Another writer took the claimed number first.
struct SerialRaced : std::runtime_error {
  SerialRaced() : std::runtime_error("serial number taken by another writer") {}
};

// Where the writes of one record take their order (see TableData): `take` takes the
// record's turn; `hold` keeps the record's later writers in this process from beginning
// until the holder has taken its turn.
struct OrderedTurn {
  std::function<void()> take;
  std::function<std::unique_lock<std::mutex>()> hold;
};

struct WriteInput {
  std::string project;
  std::string table;
  std::string id;
  std::string user_id;
  const json::object* doc = nullptr;
  // Per-asset columns the write also changes (the "_settings" of a batch update).
  const TypedRow* asset = nullptr;
  // A step of the caller's that runs last on the write's transaction (its log entry), so
  // that both share one commit; it runs again when the transaction does.
  const std::function<void(db::SimpleClient&)>* joined = nullptr;
  // A create's serial numbers, taken first on its transaction (ClaimSerial).
  const std::vector<SerialClaim>* serials = nullptr;
  // A new record's per-asset row: inserted on the create's transaction under a savepoint
  // where the engine runs in process (one commit saved), `asset_stored` telling whether it
  // went in; the caller stores it alone after the commit otherwise.
  const TypedRow* new_asset = nullptr;
  bool* asset_stored = nullptr;
  // The caller's turn of the record (see TableData): taken inside the transaction in
  // process, once the commit returned on a server, held from before the transaction.
  const OrderedTurn* ordered = nullptr;
};

// One record of a batch create: its row, links and per-asset row.
struct NewRecord {
  TypedRow row;
  std::string id;
  bool focus_row = false;  // a device record outside the archive copy
  std::string focus_user;
  bool focus = false;
  std::vector<entity::Row> parents;
  std::optional<TypedRow> asset;  // none in the archive copy
};

// What one record delete removes: the row of `table` (the record table or its archive
// copy) and, outside the archive, its child links, its per-asset row and for a device
// model the caller's focus row; in the archive its archived per-asset row.
struct DeleteInput {
  std::string project;
  std::string model;
  std::string table;
  std::string id;
  std::string user_id;
  bool archive = false;
  bool is_device = false;
  const json::object* definition = nullptr;  // the model, for the repair of missing tables
  const std::function<void(db::SimpleClient&)>* joined = nullptr;
  // A create's serial numbers, taken first on its transaction (ClaimSerial).
  const std::vector<SerialClaim>* serials = nullptr;  // as WriteInput's
  const OrderedTurn* ordered = nullptr;                // as WriteInput's
};

// A record write's `ordered` turn is taken where the engine orders two writes of one record:
// a later writer of the record takes it later. On a server a writer's row lock ends with its
// commit, before its turn is taken, so the record's writers in this process wait for the
// turn of the one before them (`hold`) before they begin.
class TableData {
 public:
  TableData(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts);

  // The record row, its parent links and (is_device) the caller's focus row. An empty row is
  // refused with frame::codes::kNoRow; a failed transaction is 400/errors::codes::kWriteFailed with
  // the cause.
  void CreateWrap(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                  const std::vector<entity::Row>& parents, bool is_device) const;
  void CreateWrapTx(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                    const std::vector<entity::Row>& parents, bool is_device) const;
  // The typed update of the record's non-empty values, then `items` by column name (the
  // false, null and zero values the typed update skips); with has_change the parent links
  // are replaced; for device models a boolean "focus" changes an existing focus row.
  void UpdateWrap(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                  const std::vector<entity::Row>& parents, const json::object& definition,
                  const json::object& items, bool is_device, bool has_change) const;
  void UpdateWrapTx(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                    const std::vector<entity::Row>& parents, const json::object& items, bool is_device,
                    bool has_change) const;
  // As UpdateWrap, the record row overwritten with every column of the typed row.
  void ReplaceWrap(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                   const std::vector<entity::Row>& parents, const json::object& definition,
                   const json::object& items, bool is_device, bool has_change) const;
  void ReplaceWrapTx(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                     const std::vector<entity::Row>& parents, const json::object& items, bool is_device,
                     bool has_change) const;

  // The batch create's rows in one transaction (400/errors::codes::kWriteFailed), repaired once
  // like the single create (the record table included: `definition` is the model). The records with
  // the `replaced` ids are removed first on the same transaction, as DeleteRecords removes them, so
  // a failing create leaves them.
  void CreateManyWrap(const ctx::Context& c, const std::string& project, const std::string& table,
                      const std::vector<NewRecord>& records, const json::object& definition,
                      const std::vector<std::string>& replaced = {}) const;
  // One record delete in one transaction (400/errors::codes::kWriteFailed); link tables that do not
  // exist yet hold nothing to remove.
  void DeleteRecord(const ctx::Context& c, const DeleteInput& in) const;
  // The records with the ids from `table` with their child links, every user's focus rows (device
  // models) and their per-asset rows, in one transaction (400/errors::codes::kWriteFailed); answers
  // the records the statements removed (another writer may have taken some).
  int64_t DeleteRecords(const ctx::Context& c, const std::string& project, const json::object& model,
                     const std::string& table, const std::vector<std::string>& ids, bool is_device) const;
  // The department's user links removed (400/errors::codes::kWriteFailed).
  void DeleteUserDepts(const ctx::Context& c, const std::string& project, const std::string& dept_id,
                       const std::string& table) const;
  // The record renamed with its own and its children's links, the user's focus row and
  // its per-asset row, in one transaction; a failing step is answered as it stands.
  void ChangeID(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                const std::string& new_id, const std::string& user_id) const;
  // The records of `table` (the record table or its archive copy) the option selects, in
  // their stored form; `formats` names the time columns of the filter.
  std::vector<json::object> Select(const ctx::Context& c, const std::string& project, const std::string& table,
                                   const json::object& definition, db::QueryOption option,
                                   const util::timeword::ColumnFormats& formats) const;
  // The ids of the records Select would answer, read alone.
  std::vector<std::string> SelectIds(const ctx::Context& c, const std::string& project, const std::string& table,
                                     const json::object& definition, db::QueryOption option,
                                     const util::timeword::ColumnFormats& formats) const;
  // The per-asset rows of the model's records with the ids, in their stored form.
  std::vector<json::object> Assets(const ctx::Context& c, const std::string& project, const std::string& model,
                                   const json::object& definition, const std::vector<std::string>& ids) const;
  // Each (record id, typed row) written, then the per-asset rows (filter, typed row), then
  // `common` over every id, in one transaction (400/errors::codes::kWriteFailed).
  struct Increments {
    std::vector<std::pair<std::string, TypedRow>> records;
    std::vector<std::pair<std::string, TypedRow>> assets;  // by record id
    std::optional<TypedRow> common;
    std::vector<std::string> ids;
  };
  void IncrementWrap(const ctx::Context& c, const std::string& project, const std::string& table,
                     const Increments& inc) const;
  // The storage-only batch forms: each document by column name in one transaction
  // (400/errors::codes::kWriteFailed).
  void SaveDocs(const ctx::Context& c, const std::string& project, const std::string& table,
                const std::vector<json::object>& docs) const;
  void UpdateDocs(const ctx::Context& c, const std::string& project, const std::string& table,
                  const std::vector<json::object>& docs) const;
  // Removes the rows of the table with the ids, and nothing else, in one transaction
  // (400/errors::codes::kWriteFailed); answers the rows removed.
  int64_t DeleteIDs(const ctx::Context& c, const std::string& project, const std::string& table,
                 const std::vector<std::string>& ids) const;
  void ReplaceByID(const ctx::Context& c, const std::string& project, const std::string& table,
                   const std::string& id, const json::object& doc) const;
  void DeleteByID(const ctx::Context& c, const std::string& project, const std::string& table,
                  const std::string& id) const;

  // Creates or widens the model's record table (and caches its layout anew).
  void ChangeTableStruct(const std::string& project, const std::string& table, const json::object& definition) const;
  // The record layout and the per-asset layout of the model, cached.
  std::shared_ptr<const entity::TableDesc> RecordLayout(const std::string& project,
                                                        const json::object& definition) const;
  std::shared_ptr<const entity::TableDesc> AssetLayout(const std::string& project,
                                                       const json::object& definition) const;

  // Takes `amount` serial numbers of the counter `key` (a model, field and prefix): the first index
  // taken, never below `floor` (the count the records themselves give), the counter moved past the
  // last; no two callers ever take one index (400/errors::codes::kWriteFailed when the counter
  // cannot be read or moved).
  int64_t TakeSerial(const ctx::Context& c, const std::string& project, const std::string& key, int64_t floor,
                     int64_t amount) const;
  // The first index a writer of one record would take from the counter `key` now, never
  // below `floor`, without taking it: the claim says how to take it on the record's own
  // transaction (ClaimSerial), so that a write that fails takes no number.
  SerialClaim PeekSerial(const ctx::Context& c, const std::string& project, const std::string& key,
                         int64_t floor) const;
  // Moves the counter as the claim says, on the transaction; throws SerialRaced when
  // another writer moved it since the claim was made (the caller draws its number again).
  void ClaimSerial(db::SimpleClient& tx, const ctx::Context& c, const std::string& project,
                   const SerialClaim& claim) const;
  // The number of records of the table (a missing table counts none).
  int64_t Count(const ctx::Context& c, const std::string& project, const std::string& table) const;
  // The newest record by "createTime" (or "createTime_default" where the model has no
  // such column) in its stored form; empty when the table has none.
  json::object Newest(const ctx::Context& c, const std::string& project, const json::object& definition) const;
  // The ids of the model's records whose id is `id` or whose name is `name`: both taken
  // checks of a device record's create in one read.
  std::vector<std::string> IdsHolding(const ctx::Context& c, const std::string& project,
                                      const json::object& definition, const std::string& id,
                                      const std::string& name) const;
  // Whether the record matches the filter in its table.
  bool Matches(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
               const json::object& filter) const;

  // The records of the model under the filter, in their stored form.
  std::vector<json::object> StoredRecords(const ctx::Context& c, const std::string& project,
                                          const json::object& definition, json::object filter) const;
  // Writes each (record id, columns by name) into the table in one transaction; a failure
  // is 400/errors::codes::kWriteFailed with the cause.
  void WriteColumns(const ctx::Context& c, const std::string& project, const std::string& table,
                    const std::vector<std::pair<std::string, json::object>>& updates) const;
  // The user-department links, each (user, department, department-type model).
  void SaveUserDepts(const ctx::Context& c, const std::string& project, const std::vector<entity::Row>& rows) const;

  // The department's user links replaced by `rows` in one transaction
  // (400/errors::codes::kWriteFailed).
  void ReplaceUserDepts(const ctx::Context& c, const std::string& project, const std::string& dept_id,
                        const std::string& table, const std::vector<entity::Row>& rows) const;

  // The per-asset row in "table_record".
  void SaveAsset(const ctx::Context& c, const std::string& project, const TypedRow& row) const;
  // The storage-only writes: the document as it stands, by column name.
  void Save(const ctx::Context& c, const std::string& project, const std::string& table,
            const json::object& doc) const;
  void UpdateByID(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                  const json::object& doc) const;

  db::Client& db() const { return *db_; }

 private:
  enum class Kind { kUpdate, kReplace };
  void ChangeWrapTx(Kind kind, const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                    const std::vector<entity::Row>& parents, const json::object& items, bool is_device,
                    bool has_change) const;
  // Classifies the failure of a first attempt and repairs; false when it is no missing
  // store (the caller answers the failure as it stands).
  bool Repair(const std::exception_ptr& err, const std::string& project, const std::string& table,
              const json::object* definition) const;
  // A transaction run once and, after a repair of what is missing, once more; `ordered` as
  // WriteInput's.
  void Repaired(const std::string& project, const std::string& table, const json::object* definition,
                const std::function<void(db::SimpleClient&)>& body,
                const OrderedTurn* ordered = nullptr) const;

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
  // The projects whose serial counter table this process has made sure of.
  // The counters' table, made once per project and process.
  void EnsureSerialTable(const std::string& project) const;
  // The counter's stored value (none: no row); a missing table is made once (`repaired`).
  std::optional<int64_t> StoredSerial(const ctx::Context& c, const std::string& project, const std::string& key,
                                      bool& repaired) const;
  mutable std::mutex serials_mu_;
  mutable std::set<std::string> serial_tables_;
};

// A row of "table_record_schema".
entity::Row ParentLink(const std::string& table, const std::string& record, const std::string& parent_table,
                       const std::string& parent_record);

// A column value from a loosely typed one: null, text, truth value, integer, float, or the
// JSON text of a list or document.
entity::Value LooseValue(const json::value& v);

}  // namespace record::write::store
