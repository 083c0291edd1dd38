/*
 * Connects the static tree to the service: the configured folder becomes a logic object inside a
 * handler, whose routes are added only when a folder is set.
 */
#include "core/static_files/module.h"


namespace static_files {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  return std::make_shared<Module>(graph.Section<std::string>("App.FileServer.FileServer"));
}

// handler_ reads root_, not the moved-from parameter, so root_ must stay declared before handler_.
Module::Module(std::string root)
    : root_(std::move(root)),
      handler_(std::make_shared<handler::Files>(std::make_shared<logic::Files>(root_))) {}

void Module::AddPublicRoutes(http::RouterGroup& core) {
  if (root_.empty()) return;
  frame::AddRouteTable(core, handler_, PublicRoutes());
}

}  // namespace static_files
