// The data access of the project's settings document: the rows of the table "setting"
// in the project's database (a project keeps at most one).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace setting::store {

class Setting {
 public:
  explicit Setting(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  // The stored rows as documents; an empty option reads every row. A missing database or
  // table reads as no row; other failures throw.
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace setting::store
