// The SVG symbol library as a module: routes under "/core/svg" over the `SVG` folder.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/svg/handler.h"

namespace svg {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

// The routes (routes.cc).
const frame::RouteTable<handler::SVG>& PublicRoutes();
const frame::RouteTable<handler::SVG>& Routes();

class Module : public frame::Module {
 public:
  explicit Module(std::shared_ptr<const handler::SVG> handler) : handler_(std::move(handler)) {}
  void AddPublicRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, PublicRoutes()); }
  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::SVG> handler_;
};

}  // namespace svg
