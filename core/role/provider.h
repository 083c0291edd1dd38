// The gRPC side of roles: core.RoleService reads for the platform's other services.
#pragma once

#include <memory>

#include "platform/core/servers.h"

namespace auth {
// Declaring the class is enough here, as this header holds it through a shared_ptr; the source
// file includes what it needs to call it.
class Auther;
}

namespace role::logic {
class Roles;
}

namespace role::provider {

// Adapter without state of its own between calls: it keeps the role logic and the token check, and
// takes the caller from each call's context.
class RoleProvider : public core::RoleServiceServer {
 public:
  RoleProvider(std::shared_ptr<const logic::Roles> roles, std::shared_ptr<const auth::Auther> tokens);

  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void AdminRoleCheck(const ctx::Context& c, const api::EmptyRequest& request, api::Response& reply) override;

 private:
  // Pointing to const limits this class to reads: Create, Update, Replace and Delete are not const
  // members and cannot be called through it.
  std::shared_ptr<const logic::Roles> roles_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace role::provider
