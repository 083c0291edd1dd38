// The data access of data-analysis records: the table "data_record" of the project's
// database with each record's creator from "user". The only files of the folder that name
// the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace timeseries::data_record::store {

struct Found {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<entity::Row> rows;
};

class DataRecord {
 public:
  explicit DataRecord(std::shared_ptr<db::Client> db);

  // Records named `name` under another id, of that type when the type is not empty.
  int64_t CountNameHolders(const ctx::Context& c, const std::string& project, const std::string& id,
                           const std::string& name, const std::string& type) const;
  // The rows the option selects, "id" and "name" always projected. Projection keys
  // "creator" and "creator.<field>" attach each row's creator with "id", "name" and the
  // named fields (never its secrets); a failed creator read is 400 / frame::codes::kUsersUnread.
  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  // The row with its creator, or none. A creator no longer stored reads as its id alone.
  std::optional<entity::Row> Get(const ctx::Context& c, const std::string& project, const std::string& id) const;

  void Create(const ctx::Context& c, const std::string& project, entity::Row row) const;
  // Writes the columns that hold a value.
  void Update(const ctx::Context& c, const std::string& project, entity::Row row) const;
  // Writes every column.
  void Replace(const ctx::Context& c, const std::string& project, entity::Row row) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace timeseries::data_record::store
