// The department records' grant lists as the workbook import reads and writes them: the
// rows of a department-type model with their "tableSetting" and "tableDataSetting", and a
// new "tableDataSetting" for some of them in one transaction.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace record::write::store {

// Every record of the department model with "id", "tableSetting" and "tableDataSetting".
std::vector<entity::Row> ReadDepartmentGrants(db::Client& db, const ctx::Context& c, const std::string& project,
                                              const std::string& dept_model);
// Writes each (record id, text) as the record's "tableDataSetting", all in one
// transaction; failures pass unchanged and nothing is kept.
void WriteDepartmentGrants(db::Client& db, const ctx::Context& c, const std::string& project,
                           const std::string& dept_model,
                           const std::vector<std::pair<std::string, std::string>>& data_settings);

}  // namespace record::write::store
