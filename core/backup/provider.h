// The gRPC side of backups: core.BackupService for the platform's other services, the six
// unary methods over the backup logic, the upload as a client stream into a private
// staging file within the package limit, the download as a server stream of pieces of at
// most 1 MiB sent as the package is made.
#pragma once

#include <memory>

#include "platform/core/servers.h"

namespace auth {
class Auther;
}

namespace backup::logic {
class Backup;
}

namespace backup::provider {

class BackupProvider : public core::BackupServiceServer {
 public:
  BackupProvider(std::shared_ptr<const logic::Backup> backups, std::shared_ptr<const auth::Auther> tokens);

  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Import(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Export(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Upload(const ctx::Context& c, rpc::StreamReader& pieces, api::Response& reply) override;
  void Download(const ctx::Context& c, const api::GetOrDeleteRequest& request, rpc::StreamWriter& pieces) override;

 private:
  std::shared_ptr<const logic::Backup> backups_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace backup::provider
