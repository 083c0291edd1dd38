// The data access of the refused-call records: the table "api_permission" of the project's
// database, read together with the users the records name. The only files of the domain
// that name the SQL client.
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
namespace user::store {
class Reads;
}

namespace api_permission::store {

struct Found {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<entity::Row> rows;
};

class APIPermission {
 public:
  APIPermission(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users);

  // The records the option selects. Projection keys "user" and "user.<field>" read the
  // user column and attach each record's user with "id", "name" and the named fields, all
  // users of a page in one read; a record whose user is gone keeps only its id.
  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  // The record with its user (an empty user when it is gone), or none; a project without
  // the table is 100030002.
  std::optional<entity::Row> Get(const ctx::Context& c, const std::string& project, const std::string& id) const;

  void Create(const ctx::Context& c, const std::string& project, const entity::Row& row) const;
  // Writes what the row sets.
  void Update(const ctx::Context& c, const std::string& project, const entity::Row& row) const;
  // Writes every column.
  void Replace(const ctx::Context& c, const std::string& project, const entity::Row& row) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;

 private:
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<const user::store::Reads> users_;
};

}  // namespace api_permission::store
