// The department logic's reads of department-type records, over the table-data
// permissions' data access (which sits above the departments, so start-up binds it).
#pragma once

#include <memory>

#include "core/dept/logic_impl.h"
#include "core/frame/module/module.h"

namespace db {
class Client;
}

namespace app {

std::shared_ptr<dept::logic::RecordDepartments> NewRecordDepartments(std::shared_ptr<db::Client> db);

// Offers `dept::logic::RecordDepartments` over the SQL client.
std::shared_ptr<frame::Module> NewRecordDepartmentsModule(frame::Graph& graph);

}  // namespace app
