// The gRPC side of system variables: SystemVariableService. The reads answer any valid
// token of the project; the writes act as the root user with the request type "service"
// (no log, no message) and take only the service's own identities (the root user or an
// application user): a user's token is 401.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/system_variable/logic_impl.h"
#include "platform/core/servers.h"

namespace auth {
class Auther;
}

namespace system_variable::provider {

// Whether the user is the service's own identity in the project.
using ServiceCheck = std::function<bool(const ctx::Context&, const std::string& project, const std::string& user_id)>;

class SystemVariableProvider : public core::SystemVariableServiceServer {
 public:
  SystemVariableProvider(std::shared_ptr<const logic::Variables> variables, std::shared_ptr<const auth::Auther> tokens,
                         std::string root_user, ServiceCheck is_service);

  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Replace(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;

 private:
  std::string ReadProject(const ctx::Context& c) const;
  std::string WriteProject(const ctx::Context& c) const;
  logic::Caller Service() const;

  std::shared_ptr<const logic::Variables> variables_;
  std::shared_ptr<const auth::Auther> tokens_;
  std::string root_user_;
  ServiceCheck is_service_;
};

}  // namespace system_variable::provider
