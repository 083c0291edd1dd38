// The gRPC side of departments: core.DeptService reads for the platform's other services.
#pragma once

#include <memory>

#include "core/dept/logic_impl.h"
#include "platform/core/servers.h"

namespace auth {
class Auther;
}

namespace dept::provider {

class DeptProvider : public core::DeptServiceServer {
 public:
  DeptProvider(std::shared_ptr<const logic::Depts> depts, std::shared_ptr<const auth::Auther> tokens);

  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;

 private:
  std::shared_ptr<const logic::Depts> depts_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace dept::provider
