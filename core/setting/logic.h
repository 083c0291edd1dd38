// The project's settings document as the other domains read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace setting::logic {

class Setting {
 public:
  virtual ~Setting() = default;
  // Every stored row of `project` as a document. A missing database or table reads as
  // no row; other failures throw.
  virtual std::vector<json::object> Query(const ctx::Context& c, const std::string& project) const = 0;
};

// The settings read from the rows of the table "setting" through `db`.
std::shared_ptr<Setting> NewSetting(std::shared_ptr<db::Client> db);

// Makes `row` the project's one settings row inside the caller's transaction: every
// stored row is removed, then the row is inserted (with a new object id when it has none).
void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* row);

}  // namespace setting::logic

namespace setting::logic {

// The deployment's dependency document (its "server" list names the deployed platform
// services), fetched from the operations service at start and replaced every 60 seconds.
// The settings domain binds it; none bound reads as an empty document.
class Dependency {
 public:
  virtual ~Dependency() = default;
  virtual json::object Get() const = 0;
};

}  // namespace setting::logic
