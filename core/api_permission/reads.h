// What the store of refused calls offers through the graph, from its store module
// ("接口越权记录存储"): the refused calls other services announce, stored as the realtime
// push hears them.
#pragma once

#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace api_permission::store {

class Violations {
 public:
  virtual ~Violations() = default;
  // Whether the service holds the project (its database has a "user" table).
  virtual bool ProjectHeld(const std::string& project) const = 0;
  // Inserts the row into the project's "api_permission" (made where it is missing); an id
  // that exists throws the store's error.
  virtual void Save(const ctx::Context& c, const std::string& project, const entity::Row& row) const = 0;
};

std::shared_ptr<const Violations> NewViolations(std::shared_ptr<db::Client> db);

}  // namespace api_permission::store
