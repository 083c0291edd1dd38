// The gRPC side of dashboards: core.DashboardService for the platform's other services.
#pragma once

#include <memory>
#include <string>

#include "core/dashboard/logic_impl.h"
#include "platform/core/servers.h"

namespace auth {
class Auther;
}

namespace dashboard::provider {

class DashboardProvider : public core::DashboardServiceServer {
 public:
  DashboardProvider(std::shared_ptr<const logic::Dashboards> dashboards, std::shared_ptr<const auth::Auther> tokens,
                    std::string root_user);

  // Creates the dashboard as the root user (owner, no grants); only the service's own
  // identities may call it, which the method table of the gRPC frame checks.
  void Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;
  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;

 private:
  std::shared_ptr<const logic::Dashboards> dashboards_;
  std::shared_ptr<const auth::Auther> tokens_;
  std::string root_user_;
};

}  // namespace dashboard::provider
