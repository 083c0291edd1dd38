// The data access of the archive and clean settings (tables "archive_table_data_setting"
// and "delete_table_data_setting") and the moves of records between a model's record
// table and its archive copy. The only files of the domain that name the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

struct Found {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

// One settings table, by its record kind.
class Settings {
 public:
  Settings(std::shared_ptr<db::Client> db, const entity::Schema& kind);

  const entity::Schema& kind() const { return *kind_; }
  // Settings named `name` under another id than `id`.
  int64_t CountNameHolders(const ctx::Context& c, const std::string& project, const std::string& id,
                           const std::string& name) const;
  // The projection gains "id" and loses "uid"; without one only the ids are read.
  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  // None for an id no setting has; a project without the table is 100030002.
  std::optional<json::object> Get(const ctx::Context& c, const std::string& project, const std::string& id) const;
  void Create(const ctx::Context& c, const std::string& project, const json::object& doc) const;
  void Update(const ctx::Context& c, const std::string& project, const std::string& id, const json::object& doc) const;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
               const json::object& doc) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;

 private:
  std::shared_ptr<db::Client> db_;
  const entity::Schema* kind_;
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
