// The log's own module ("操作日志"), after the roles and the data permissions: the log's
// logic (`oplog::logic::Entries`), its routes under "/core/log" and its provider of
// core.LogService.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/oplog/entries/handler.h"
#include "core/router/grpc_methods.h"

namespace oplog {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

const frame::RouteTable<handler::Log>& Routes();
// Its operations of core.LogService, with who may call each.
const router::GrpcMethods& Methods();

namespace provider {
class LogProvider;
}

class Module : public frame::Module {
 public:
  Module(std::shared_ptr<const handler::Log> handler, std::shared_ptr<provider::LogProvider> provider)
      : handler_(std::move(handler)), provider_(std::move(provider)) {}
  void AddRoutes(http::RouterGroup& core) override;
  void AddProviders(router::GrpcRouter& services) override;

 private:
  std::shared_ptr<const handler::Log> handler_;
  std::shared_ptr<provider::LogProvider> provider_;
};

}  // namespace oplog
