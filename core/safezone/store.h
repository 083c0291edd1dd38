// The data access of safe zones: the table "safezone" of the project's database. The only
// files of the domain that name the SQL client.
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

namespace safezone::store {

struct Found {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

class SafeZone {
 public:
  explicit SafeZone(std::shared_ptr<db::Client> db);

  // Zones with the id.
  int64_t CountWithId(const ctx::Context& c, const std::string& project, const std::string& id) const;
  // Zones named `name` under another id than `id`.
  int64_t CountNameHolders(const ctx::Context& c, const std::string& project, const std::string& id,
                           const std::string& name) const;
  // Every zone of the project; a project without the table has none.
  int64_t CountAll(const ctx::Context& c, const std::string& project) const;
  // Brings the table in line with the record type.
  void PrepareTable(const ctx::Context& c, const std::string& project) const;
  // Writes the default set in one transaction; a failure (another seeding that committed
  // first) writes nothing.
  void InsertDefaults(const ctx::Context& c, const std::string& project) const;

  // The zones the option selects, "id" and "name" always projected.
  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  // The zone, or none; a project without the table is 100030002.
  std::optional<json::object> Get(const ctx::Context& c, const std::string& project, const std::string& id) const;

  void Create(const ctx::Context& c, const std::string& project, const json::object& doc) const;
  // Writes what the document sets.
  void Update(const ctx::Context& c, const std::string& project, const std::string& id,
              const json::object& doc) const;
  // Writes every column.
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
               const json::object& doc) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace safezone::store
