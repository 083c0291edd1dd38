#include "core/static_files/module.h"

#include "core/frame/config/config.h"

namespace static_files {

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  return std::make_shared<Module>(graph.settings().app.file_server.file_server);
}

Module::Module(std::string root)
    : root_(std::move(root)),
      handler_(std::make_shared<handler::Files>(std::make_shared<logic::Files>(root_))) {}

void Module::AddPublicRoutes(http::RouterGroup& core) {
  if (root_.empty()) return;
  app::AddRouteTable(core, handler_, PublicRoutes());
}

}  // namespace static_files
