#include "core/media/module.h"

#include <memory>
#include <utility>

#include "core/media_library/face/file_server.h"
#include "core/media_library/face/layout.h"
#include "lib/auth/token_authority.h"

namespace media {

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  // The media library's file server; a start order without the library (a test serving a
  // part of it) gets one of the same type.
  std::shared_ptr<const media_library::files::FileServer> files = graph.Find<media_library::files::FileServer>();
  if (!files) files = media_library::files::NewFileServer(graph.Section<std::string>("App.FileServer.FileServerType"));
  auto media = std::make_shared<logic::Media>(media_library::LayoutOf(graph), std::move(files));
  return std::make_shared<Module>(std::make_shared<handler::Media>(media, graph.token_authority));
}

void Module::AddPublicRoutes(http::RouterGroup& core) {
  app::AddRouteTable<handler::Media>(core, handler_, PublicRoutes());
}

void Module::AddRoutes(http::RouterGroup& core) { app::AddRouteTable<handler::Media>(core, handler_, Routes()); }

}  // namespace media
