// The media library as a module: the file server, the library's logic (offered to the
// record delete and the custom components as media_library::logic::MediaLibrary and
// logic::Library) and its routes under "/core/mediaLibrary".
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/media_library/handler.h"

namespace media_library {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

// The routes (routes.cc).
const frame::RouteTable<handler::MediaLibrary>& Routes();
const frame::RouteTable<handler::MediaLibrary>& PublicRoutes();

class Module : public frame::Module {
 public:
  explicit Module(std::shared_ptr<const handler::MediaLibrary> handler) : handler_(std::move(handler)) {}
  void AddPublicRoutes(http::RouterGroup& core) override;
  void AddRoutes(http::RouterGroup& core) override;

 private:
  std::shared_ptr<const handler::MediaLibrary> handler_;
};

}  // namespace media_library
