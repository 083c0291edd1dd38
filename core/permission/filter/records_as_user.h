// The records of a model as a user over the records as stored, for the domains that read
// them after the permission logic is built.
#pragma once

#include <memory>
#include <string>

#include "core/permission/logic.h"

namespace db {
class Client;
}

namespace permission::logic {

class TableData;

// The root user and administrators read what `stored` answers; anybody else reads it
// narrowed to the model's view scope (nothing when the scope grants nothing, 501 without a
// permission logic). The model list is the permission logic's QueryTableSchema (501
// without one).
class RecordsAsUser : public RecordQuery {
 public:
  RecordsAsUser(std::shared_ptr<const StoredRecords> stored, std::shared_ptr<const ModelReads> models,
                std::shared_ptr<db::Client> db, std::string root_user, std::shared_ptr<const TableData> permissions);

  Records Query(const ctx::Context& c, const InputParam& param) const override;
  Records QueryTableSchema(const ctx::Context& c, const std::string& project, const std::string& user_id,
                           db::QueryOption option) const override;

 private:
  bool IsRoot(const std::string& user_id) const { return !root_.empty() && user_id == root_; }

  std::shared_ptr<const StoredRecords> stored_;
  std::shared_ptr<const ModelReads> models_;
  std::shared_ptr<db::Client> db_;
  std::string root_;
  std::shared_ptr<const TableData> permissions_;
};

}  // namespace permission::logic
