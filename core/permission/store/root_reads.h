// The permission logic's neighbours for the service itself, until the table-data queries
// and the dashboards have domains of their own: the record reads as the root user (the
// only reads the permission logic makes) and the dashboard rows, over the SQL client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/permission/ports.h"

namespace db {
class Client;
}

namespace permission::store {

// A stored row as the record reads answer it: texts holding a JSON list or object decoded.
json::object RecordDoc(const entity::Row& row);
std::vector<json::object> ReadDocs(db::Client& db, const ctx::Context& c, const std::string& project,
                                   const std::string& table, db::QueryOption q);

// Records of a model unfiltered, for the root user only: any other user is refused, as
// no view filter is applied here. The model list comes from `models`.
std::shared_ptr<logic::RecordQuery> NewRootRecords(std::shared_ptr<db::Client> db,
                                                   std::shared_ptr<const logic::ModelReads> models,
                                                   std::string root_user);
std::shared_ptr<logic::DashboardReads> NewDashboardReads(std::shared_ptr<db::Client> db);

}  // namespace permission::store
