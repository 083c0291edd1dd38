// The permission logic's record reads and dashboard rows over the SQL client: the records
// of a model as stored (for a start order without the record reads of the store tier),
// the records of a model as a user over them, and the dashboard rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/permission/ports.h"

namespace db {
class Client;
}

namespace permission::logic {
class TableData;
}

namespace permission::store {

// A stored row as the record reads answer it: texts holding a JSON list or object decoded.
json::object RecordDoc(const entity::Row& row);
std::vector<json::object> ReadDocs(db::Client& db, const ctx::Context& c, const std::string& project,
                                   const std::string& table, db::QueryOption q);

// The rows of the model's record table as the driver gives them, JSON texts decoded.
std::shared_ptr<logic::StoredRecords> NewStoredRows(std::shared_ptr<db::Client> db);

// Records of a model as a user, for the domains that read them after the permission
// logic is built: the root user and administrators read what `stored` answers; anybody
// else reads it narrowed to the model's view scope (nothing when the scope grants nothing,
// 501 without a permission logic). The model list is the permission logic's
// QueryTableSchema (501 without one).
class RecordsAsUser : public logic::RecordQuery {
 public:
  RecordsAsUser(std::shared_ptr<const logic::StoredRecords> stored, std::shared_ptr<const logic::ModelReads> models,
                std::shared_ptr<db::Client> db, std::string root_user,
                std::shared_ptr<const logic::TableData> permissions);

  logic::Records Query(const ctx::Context& c, const logic::InputParam& param) const override;
  logic::Records QueryTableSchema(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                  db::QueryOption option) const override;

 private:
  bool IsRoot(const std::string& user_id) const { return !root_.empty() && user_id == root_; }

  std::shared_ptr<const logic::StoredRecords> stored_;
  std::shared_ptr<const logic::ModelReads> models_;
  std::shared_ptr<db::Client> db_;
  std::string root_;
  std::shared_ptr<const logic::TableData> permissions_;
};

std::shared_ptr<logic::DashboardReads> NewDashboardReads(std::shared_ptr<db::Client> db);

}  // namespace permission::store
