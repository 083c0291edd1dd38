// The log's own module ("操作日志"), after the roles and the data permissions: the log's
// logic (`oplog::logic::Entries`) and its routes under "/core/log".
#pragma once

#include <memory>

#include "core/app/module/module.h"
#include "core/app/module/route_table.h"
#include "core/oplog/entries/handler.h"

namespace oplog {

std::shared_ptr<app::Module> NewModule(app::Graph& graph);

const app::RouteTable<handler::Log>& Routes();

class Module : public app::Module {
 public:
  explicit Module(std::shared_ptr<const handler::Log> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override;

 private:
  std::shared_ptr<const handler::Log> handler_;
};

}  // namespace oplog
