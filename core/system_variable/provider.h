// The gRPC side of system variables: SystemVariableService. The reads answer any valid
// token of the project; the writes take the service's own identities (the root user or an
// application user acting for the service), which act as the root user with the request
// type "service" (no log, no message), and administrators, who write as themselves and
// are logged; any other token is 401.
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

// Whether the user is of a kind (the service's own identity, an administrator) in the project.
using ServiceCheck = std::function<bool(const ctx::Context&, const std::string& project, const std::string& user_id)>;

class SystemVariableProvider : public core::SystemVariableServiceServer {
 public:
  SystemVariableProvider(std::shared_ptr<const logic::Variables> variables, std::shared_ptr<const auth::Auther> tokens,
                         std::string root_user, ServiceCheck is_service, ServiceCheck is_admin);

  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Replace(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;

 private:
  std::string ReadProject(const ctx::Context& c) const;
  // The project a write names and the caller it is made as.
  struct Writer {
    std::string project;
    logic::Caller caller;
  };
  Writer WriterOf(const ctx::Context& c) const;
  logic::Caller Service() const;

  std::shared_ptr<const logic::Variables> variables_;
  std::shared_ptr<const auth::Auther> tokens_;
  std::string root_user_;
  ServiceCheck is_service_;
  ServiceCheck is_admin_;
};

}  // namespace system_variable::provider
