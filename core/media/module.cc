/*
 * Builds the media module from the application graph and binds its handler to the route tables,
 * with the public routes and the others added through separate calls.
 */
#include "core/media/module.h"

#include "core/media_library/face/layout.h"
#include "lib/auth/token_authority.h"

namespace media {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  // The file server's type is read from the settings once, while the module is built.
  auto media = std::make_shared<logic::Media>(media_library::LayoutOf(graph),
                                              media_library::files::NewFileServer(graph.Section<std::string>("App.FileServer.FileServerType")));
  return std::make_shared<Module>(std::make_shared<handler::Media>(media, graph.token_authority));
}

void Module::AddPublicRoutes(http::RouterGroup& core) {
  frame::AddRouteTable<handler::Media>(core, handler_, PublicRoutes());
}

void Module::AddRoutes(http::RouterGroup& core) { frame::AddRouteTable<handler::Media>(core, handler_, Routes()); }

}  // namespace media
