// The dashboard rows other domains read: one by id (the login page's `notShowCode`) and
// the rows of a query (their "user" column is the owner's user id).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace dashboard::store {

class Reads {
 public:
  virtual ~Reads() = default;
  // The "dashboard" row with its user, model and record filled in where they can be read;
  // a missing row, database or table throws the data-access client's error.
  // Codes: errors::codes::kNotFound (no such row, database or table),
  // errors::codes::kDatabaseFailed (another failed read).
  virtual entity::Row Get(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
  virtual int64_t Query(const ctx::Context& c, const std::string& project, db::QueryOption query,
                        std::vector<entity::Row>* rows) const = 0;
};

// The reads over the project's "dashboard" table (store.h).
std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db);

}  // namespace dashboard::store
