// What the record store's writes take: typed rows, serial claims, the record's turn and the inputs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/entity/row.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace db {
class SimpleClient;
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
  const OrderedTurn* ordered = nullptr;               // as WriteInput's
};

}  // namespace record::write::store
