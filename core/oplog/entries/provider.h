// The gRPC side of the log: core.LogService, through which the platform's other services
// store and read their entries.
#pragma once

#include <memory>
#include <string>

#include "core/oplog/entries/logic_impl.h"
#include "platform/core/servers.h"

namespace auth {
class Auther;
}

namespace oplog::provider {

class LogProvider : public core::LogServiceServer {
 public:
  LogProvider(std::shared_ptr<const logic::LogEntries> entries, std::shared_ptr<const auth::Auther> tokens,
              std::string root_user)
      : entries_(std::move(entries)), tokens_(std::move(tokens)), root_user_(std::move(root_user)) {}

  // The entry in the root user's name unless it names its own user (the frame admits only
  // the service's own identities).
  void Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;

 private:
  std::shared_ptr<const logic::LogEntries> entries_;
  std::shared_ptr<const auth::Auther> tokens_;
  std::string root_user_;
};

}  // namespace oplog::provider
