// A module whose parts are one route table over one handler and one provider of gRPC
// methods, for the domains that serve both, and the module of a domain's store tier.
// Included by module.cc files only: it brings the gRPC router.
#pragma once

#include <memory>
#include <utility>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/router/grpc_router.h"

namespace kit {

template <class Handler, class Provider>
class ServedModule : public frame::Module {
 public:
  ServedModule(std::shared_ptr<const Handler> handler, const frame::RouteTable<Handler>& routes,
               std::shared_ptr<Provider> provider, const router::GrpcMethods& methods)
      : handler_(std::move(handler)), routes_(&routes), provider_(std::move(provider)), methods_(&methods) {}

  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, *routes_); }
  void AddProviders(router::GrpcRouter& services) override { services.Serve(core::Bind(provider_), *methods_); }

 private:
  std::shared_ptr<const Handler> handler_;
  const frame::RouteTable<Handler>* routes_;
  std::shared_ptr<Provider> provider_;
  const router::GrpcMethods* methods_;
};

// A store-tier module: it offers the store as `Store` and serves nothing.
template <class Store>
std::shared_ptr<frame::Module> OfferingModule(frame::Graph& graph, std::shared_ptr<Store> store) {
  graph.Offer<Store>(std::move(store));
  return std::make_shared<frame::Module>();
}

}  // namespace kit
