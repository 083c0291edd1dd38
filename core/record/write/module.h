// The record writes as one module of the start order ("数据写入"), after the flow triggers
// and the model logic: the record store and logic over the SQL client, the model's record
// layouts, the permissions, the operation-log writer, the broker, the record cache, the
// data service and the flow triggers, offered as `record::write::logic::Records`; its
// routes under "/core/t/:table/d".
#pragma once

#include <memory>

#include "core/app/module/module.h"
#include "core/app/module/route_table.h"
#include "core/record/write/handler.h"

namespace record::write {

std::shared_ptr<app::Module> NewModule(app::Graph& graph);

const app::RouteTable<handler::TableData>& Routes();

class Module : public app::Module {
 public:
  explicit Module(std::shared_ptr<const handler::TableData> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override;

 private:
  std::shared_ptr<const handler::TableData> handler_;
};

}  // namespace record::write
