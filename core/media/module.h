// Category media and icons as a module: routes under "/core/media".
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/media/handler.h"

namespace media {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

// The routes (routes.cc).
const frame::RouteTable<handler::Media>& Routes();
const frame::RouteTable<handler::Media>& PublicRoutes();

class Module : public frame::Module {
 public:
  explicit Module(std::shared_ptr<const handler::Media> handler) : handler_(std::move(handler)) {}
  void AddPublicRoutes(http::RouterGroup& core) override;
  void AddRoutes(http::RouterGroup& core) override;

 private:
  std::shared_ptr<const handler::Media> handler_;
};

}  // namespace media
