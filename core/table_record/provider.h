// The gRPC side of per-asset records: TableRecordService Get, Create, Update, Replace and
// Delete for a valid token of the project, with the same rights as the HTTP routes, and
// Query: the record search of the live records for the token's user.
#pragma once

#include <memory>

#include "core/table_record/logic.h"
#include "platform/core/servers.h"

namespace auth {
class Auther;
}

namespace table_record::provider {

class TableRecordProvider : public core::TableRecordServiceServer {
 public:
  TableRecordProvider(std::shared_ptr<const logic::TableRecords> records, std::shared_ptr<const auth::Auther> tokens,
                      std::shared_ptr<const logic::Search> search = nullptr);

  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;
  void Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Replace(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;

 private:
  logic::Caller CallerOf(const ctx::Context& c) const;

  std::shared_ptr<const logic::TableRecords> records_;
  std::shared_ptr<const auth::Auther> tokens_;
  std::shared_ptr<const logic::Search> search_;
};

}  // namespace table_record::provider
