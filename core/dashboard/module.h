// The dashboard domain as a module of the start order ("画面"), after the roles and the
// permission context and before the model logic: the dashboard logic over its store,
// offered as `dashboard::logic::Dashboard` (the model deletion's dashboard step) and
// `dashboard::logic::Dashboards`; its routes under "/core/dashboard" and its provider of
// core.DashboardService.
#pragma once

#include <memory>

#include "core/dashboard/handler.h"
#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/router/grpc_methods.h"

namespace dashboard {

namespace provider {
class DashboardProvider;
}

// The store module ("画面存储", first tier): offers the dashboard reads
// (`dashboard::store::Reads`) that the login, the share and the log reads take.
std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

const frame::RouteTable<handler::Dashboard>& Routes();
// Its operations of core.DashboardService, with who may call each.
const router::GrpcMethods& Methods();

class Module : public frame::Module {
 public:
  Module(std::shared_ptr<const handler::Dashboard> handler, std::shared_ptr<provider::DashboardProvider> provider)
      : handler_(std::move(handler)), provider_(std::move(provider)) {}
  void AddRoutes(http::RouterGroup& core) override;
  void AddProviders(router::GrpcRouter& services) override;

 private:
  std::shared_ptr<const handler::Dashboard> handler_;
  std::shared_ptr<provider::DashboardProvider> provider_;
};

}  // namespace dashboard
