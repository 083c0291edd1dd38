// The data access of the archive and clean settings (tables "archive_table_data_setting"
// and "delete_table_data_setting") and the moves of records between a model's record
// table and its archive copy. The only files of the domain that name the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/kit/record_store.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace entity {
class Schema;
}
namespace model::store {
class RecordLayouts;
}

namespace record::archive::store {

using Found = kit::RecordPage;

// One settings table, by its record kind, on the store kit: a list's projection gains "id"
// and loses "uid"; without one only the ids are read.
class Settings : public kit::RecordTable {
 public:
  Settings(std::shared_ptr<db::Client> db, const entity::Schema& kind);
};

// The archive copy of a model: the model id followed by "_@archive".
std::string ArchiveTable(const std::string& model_id);

class Moves {
 public:
  Moves(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts);

  // Creates or widens the model's archive copy and "table_record_archive" for the model.
  void PrepareArchive(const ctx::Context& c, const std::string& project, const json::object& model) const;
  // In one transaction: the records with the ids copied column for column into the archive
  // copy and their per-asset rows into "table_record_archive", then the originals removed
  // with their parent links, focus rows and per-asset rows. The number of records moved.
  int64_t Archive(const ctx::Context& c, const std::string& project, const json::object& model,
                  const std::vector<std::string>& ids) const;
  // The archived record and its per-asset rows moved back, in one transaction; false when
  // the archive copy has no record with the id (nothing written).
  bool Restore(const ctx::Context& c, const std::string& project, const json::object& model,
               const std::string& id) const;

 private:
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
};

}  // namespace record::archive::store
