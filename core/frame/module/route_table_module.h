// A module whose only part is one route table over one handler, for the domains that serve
// HTTP routes and nothing else.
#pragma once

#include <memory>
#include <utility>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"

namespace frame {

template <class Handler>
class RouteTableModule : public Module {
 public:
  RouteTableModule(std::shared_ptr<const Handler> handler, const RouteTable<Handler>& table)
      : handler_(std::move(handler)), table_(&table) {}
  void AddRoutes(http::RouterGroup& core) override { AddRouteTable(core, handler_, *table_); }

 private:
  std::shared_ptr<const Handler> handler_;
  const RouteTable<Handler>* table_;
};

}  // namespace frame
