// Time-series data as entries of the start order: the client ("时序客户端", after the
// message queue) and the domain ("时序数据", after the record query and the log).
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/router/grpc_methods.h"
#include "core/timeseries/handler.h"

namespace timeseries {

namespace provider {
class DataProvider;
}

const frame::RouteTable<handler::Tsdb>& Routes();
const router::GrpcMethods& Methods();

// Builds the client from the TSDB section (its failure stops start-up) and sets
// Graph::tsdb; Close runs the client's clean-up.
std::shared_ptr<frame::Module> NewClientModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

class Module : public frame::Module {
 public:
  Module(std::shared_ptr<const handler::Tsdb> handler, std::shared_ptr<provider::DataProvider> provider)
      : handler_(std::move(handler)), provider_(std::move(provider)) {}
  void AddRoutes(http::RouterGroup& core) override;
  void AddProviders(router::GrpcRouter& services) override;

 private:
  std::shared_ptr<const handler::Tsdb> handler_;
  std::shared_ptr<provider::DataProvider> provider_;
};

}  // namespace timeseries
