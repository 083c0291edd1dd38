// The permission logic's record reads and dashboard rows over the SQL client: the records
// of a model as stored (for a start order without the record reads of the store tier) and
// the dashboard rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/permission/logic.h"

namespace db {
class Client;
}

namespace permission::store {

// A stored row as the record reads answer it: texts holding a JSON list or object decoded.
json::object RecordDoc(const entity::Row& row);
std::vector<json::object> ReadDocs(db::Client& db, const ctx::Context& c, const std::string& project,
                                   const std::string& table, db::QueryOption q);

// The rows of the model's record table as the driver gives them, JSON texts decoded.
std::shared_ptr<logic::StoredRecords> NewStoredRows(std::shared_ptr<db::Client> db);

std::shared_ptr<logic::DashboardReads> NewDashboardReads(std::shared_ptr<db::Client> db);

}  // namespace permission::store
