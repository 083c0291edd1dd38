// The rows a share reads and writes: the department-type models and the departments below
// the sharer's, and the share user with its role and department links, written through
// their owners' stores in one transaction. The only file of the share that names the SQL
// client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace login::share::store {

class ShareRows {
 public:
  explicit ShareRows(std::shared_ptr<db::Client> db);

  // The ids of the models whose features mention "dataAuth".
  std::vector<std::string> DepartmentModels(const ctx::Context& c, const std::string& project) const;
  // The built-in departments `ids` and all below them.
  std::vector<std::string> DepartmentsBelow(const ctx::Context& c, const std::string& project,
                                            const std::vector<std::string>& ids) const;
  // The user row, then its role and department links (none: nothing), in one transaction;
  // a failure is 400 / errors::codes::kWriteFailed wrapping it, and nothing is kept.
  void CreateUser(const ctx::Context& c, const std::string& project, entity::Row user,
                  const std::vector<entity::Row>& role_links, const std::vector<entity::Row>& dept_links) const;

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace login::share::store
