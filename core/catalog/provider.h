// The gRPC side of catalogs: core.CatalogService for the platform's other services.
#pragma once

#include <memory>

#include "core/catalog/logic_impl.h"
#include "platform/core/servers.h"

namespace auth {
// A declaration is enough for the shared pointers below.
class Auther;
}

namespace catalog::provider {

// Passes the service's calls to the Catalogs object it shares with the HTTP handler. It keeps
// nothing between calls beyond the two pointers, which are set at construction.
class CatalogProvider : public core::CatalogServiceServer {
 public:
  CatalogProvider(std::shared_ptr<const logic::Catalogs> catalogs, std::shared_ptr<const auth::Auther> tokens);

  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;

 private:
  std::shared_ptr<const logic::Catalogs> catalogs_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace catalog::provider
