/*
 * Reads the media library's settings, builds its services from them and hands these to the rest of
 * the program through the graph. One layout and one file service are shared by the chunked
 * uploads, the recycle bin and the library, so all of them work on the same directory trees. The
 * library takes the dependencies by move and is therefore built after the others. The handler made
 * last joins library and uploads, and the module binds it to the route tables. A second factory
 * builds a library without a graph, for callers that have only a layout and a database client.
 */
#include "core/media_library/module.h"

#include "core/media_library/face/layout.h"
#include "core/media_library/face/local_library.h"

#include "core/media_library/recycle/recycle.h"
#include "core/oplog/face/audit.h"
#include "core/oplog/logic.h"
#include "core/role/logic.h"
#include "lib/auth/token_authority.h"
#include "lib/log/logger.h"
#include "lib/naming/project_ids.h"
#include "lib/zip/limits.h"

namespace media_library {

paths::Layout LayoutOf(const frame::Graph& graph) {
  paths::Layout layout;
  layout.file_server = graph.Section<std::string>("FileServer");
  layout.media_library_path = graph.Section<std::string>("MediaLibraryPath");
  layout.system_default = graph.Section<std::string>("SystemDefaultMediaLibrary");
  layout.user_files_path = graph.Section<std::string>("UserFilesPath");
  layout.default_mod = graph.Section<bool>("SystemDefaultMediaLibraryMod");
  // These are the directories the program itself uses below the file server. CheckProject refuses
  // a project id equal to one of them, since the project's files would otherwise mix with that
  // tree.
  layout.own_trees = naming::FileServerTrees(layout.file_server, layout.media_library_path, layout.system_default,
                                             graph.Section<std::string>("SVG"));
  return layout;
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  const std::string& file_server = graph.Section<std::string>("FileServer");
  const std::string& served_files = graph.Section<std::string>("App.FileServer.FileServer");
  // Files are stored under the first directory but served from the second. A difference only
  // produces a warning, so the module still starts.
  if (file_server != served_files) {
    logger::Warnf("媒体库的FileServer(%s)与文件服务的FileServer(%s)不同, 媒体文件的地址将无法访问", file_server,
                  served_files);
  }
  logic::Deps deps;
  deps.layout = LayoutOf(graph);
  deps.files = files::NewFileServer(graph.Section<std::string>("App.FileServer.FileServerType"));
  deps.log = graph.Use<oplog::logic::Log>();
  deps.archive_limits = graph.Section<zipio::Limits>("MediaArchive");
  chunks::Settings chunk_settings;
  chunk_settings.staging = graph.Section<std::string>("ChunkStaging");
  chunk_settings.max_total = graph.Section<int64_t>("MaxChunkedUpload");
  auto uploads = std::make_shared<chunks::Uploads>(deps.layout, chunk_settings, std::make_shared<chunks::Store>(graph.db),
                                                   deps.files);
  // The recycle bin: no route reaches it; its restore logs as every whole operation does.
  recycle::LogSender send_log;
  // The audit log is optional. Without it send_log stays empty, and the bin receives an empty
  // sender.
  if (std::shared_ptr<const oplog::logic::AuditLog> audit = graph.Find<oplog::logic::AuditLog>()) {
    // The lambda holds its own shared pointer, so the audit log lives as long as the bin that
    // calls it.
    send_log = [audit](const ctx::Context& c, const std::string& project, const json::object& entry) {
      audit->Record(c, project, entry);
    };
  }
  graph.Offer<recycle::Bin>(std::make_shared<recycle::Bin>(deps.layout, graph.Section<std::string>("FileServerType"),
                                                           std::make_shared<recycle::Store>(graph.db), deps.files,
                                                           std::move(send_log)));
  // Moving deps empties it, so anything that needs its layout or files has to be built above this
  // line.
  auto library = std::make_shared<logic::Library>(std::move(deps));
  // The same object is offered under two types, so users of the concrete class and of the
  // interface share one library.
  graph.Offer<logic::Library>(library);
  graph.Offer<logic::MediaLibrary>(library);
  return std::make_shared<Module>(std::make_shared<handler::MediaLibrary>(
      library, uploads, graph.token_authority, graph.Find<role::logic::Role>(), graph.root_user()));
}

void Module::AddPublicRoutes(http::RouterGroup& core) {
  frame::AddRouteTable<handler::MediaLibrary>(core, handler_, PublicRoutes());
}

void Module::AddRoutes(http::RouterGroup& core) { frame::AddRouteTable<handler::MediaLibrary>(core, handler_, Routes()); }

}  // namespace media_library

namespace media_library::logic {

// Chooses the "localhost" file service and creates its own operation log from the database client.
// The archive limits keep their defaults, as no settings are read here.
std::shared_ptr<MediaLibrary> NewLocalLibrary(const paths::Layout& layout, std::shared_ptr<db::Client> db) {
  Deps deps;
  deps.layout = layout;
  deps.files = files::NewFileServer("localhost");
  deps.log = oplog::logic::NewLog(std::move(db));
  return std::make_shared<Library>(std::move(deps));
}

}  // namespace media_library::logic
