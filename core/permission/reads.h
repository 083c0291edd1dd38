// The record reads other domains call: the records of a model's record table with the
// settings of their per-asset rows ("table_record"), one record, and the per-asset rows
// themselves. Storage only: the caller narrows the option to what its user may view
// first (`permission::logic::NarrowToView`). The SQL binding lives in store_records.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace permission::store {

// The tables of one model as a read types them: its record table and its rows in
// "table_record" (a text column per feature of the model).
struct ModelTables {
  std::string id;  // the model id, which names its record table
  std::shared_ptr<const entity::TableDesc> records;
  std::shared_ptr<const entity::TableDesc> assets;  // null: the model has no features
};

struct RecordPage {
  int64_t total = 0;  // filled when the option asks for the count
  std::vector<json::object> records;
};

class Reads {
 public:
  virtual ~Reads() = default;

  // The records of the model under the option (filter, projection, sort, window, count,
  // "withoutBody"). A projection key "_settings.<feature>" names no column: each record
  // that has a per-asset row gets "_settings" {<feature>: that row's value decoded from
  // its JSON text, the empty text an empty document}.
  virtual RecordPage Query(const ctx::Context& c, const std::string& project, const ModelTables& model,
                           db::QueryOption option) const = 0;
  // One record with "_settings": every feature of its per-asset row decoded (an empty
  // document without one); nullopt when the model has no such record.
  virtual std::optional<json::object> Get(const ctx::Context& c, const std::string& project,
                                          const ModelTables& model, const std::string& id) const = 0;
  // Per-asset rows under the option, each with "id", "name", "tableData", the projected
  // features decoded, and "tableInfo" the row of its model in "table" as a document
  // ({"id", "title"}; absent when the model is gone). `archive` reads the rows of archived
  // assets ("table_record_archive").
  virtual RecordPage QueryAssets(const ctx::Context& c, const std::string& project, db::QueryOption option,
                                 const std::vector<std::string>& features, bool archive = false) const = 0;
};

std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db);

}  // namespace permission::store
