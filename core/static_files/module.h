// The static file tree under "/core/fileServer" as a module: the smallest domain, and the
// model of a domain folder (module, route table, handler over the logic; a store joins
// where a domain keeps data). Served before the request check; without a configured
// folder it serves nothing.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/static_files/handler.h"

namespace static_files {

// Built from the FileServer entry of the FileServer settings.
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

// The routes (routes.cc).
const frame::RouteTable<handler::Files>& PublicRoutes();

class Module : public frame::Module {
 public:
  explicit Module(std::string root);
  void AddPublicRoutes(http::RouterGroup& core) override;

 private:
  std::string root_;
  std::shared_ptr<const handler::Files> handler_;
};

}  // namespace static_files
