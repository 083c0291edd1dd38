// The writes of a department record's links: the department fields of the records it
// grants and the users' department links (through the department store's port).
#pragma once

#include <string>
#include <vector>

#include "core/record/write/store/layouts.h"
#include "core/record/write/store/write_types.h"
#include "lib/context/context.h"
#include "lib/json/json.h"
#include <utility>
#include "lib/entity/row.h"

namespace record::write::store {

class DepartmentWrites {
 public:
  explicit DepartmentWrites(const Layouts& layouts) : layouts_(layouts) {}

  // The department's user links removed (400/errors::codes::kWriteFailed).
  void DeleteUserDepts(const ctx::Context& c, const std::string& project, const std::string& dept_id,
                       const std::string& table) const;
  // Writes each (record id, columns by name) into the table in one transaction; a failure
  // is 400/errors::codes::kWriteFailed with the cause.
  void WriteColumns(const ctx::Context& c, const std::string& project, const std::string& table,
                    const std::vector<std::pair<std::string, json::object>>& updates) const;
  // The user-department links, each (user, department, department-type model).
  void SaveUserDepts(const ctx::Context& c, const std::string& project, const std::vector<entity::Row>& rows) const;

  // The department's user links replaced by `rows` in one transaction
  // (400/errors::codes::kWriteFailed).
  void ReplaceUserDepts(const ctx::Context& c, const std::string& project, const std::string& dept_id,
                        const std::string& table, const std::vector<entity::Row>& rows) const;

 private:
  const Layouts& layouts_;
};

}  // namespace record::write::store
