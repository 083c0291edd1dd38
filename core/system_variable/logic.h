// System variables as the other domains read them: one variable by id and the list under
// a query option (the data acquisition's kind "systemVariable", the backup).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace system_variable::logic {

struct Page {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

class SystemVariables {
 public:
  virtual ~SystemVariables() = default;
  // The variable; {} when no variable has the id.
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
  // The variables the option selects, each with at least "id", "name", "uid" and "type"
  // (the other keys only when the option projects them or has no projection of its own).
  virtual Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const = 0;
};

// The reads over the rows of `db`.
std::shared_ptr<SystemVariables> NewSystemVariables(std::shared_ptr<db::Client> db);

}  // namespace system_variable::logic
