/*
 * Wires the dashboard code into the process graph. One function offers the backup part and the
 * read interface over the database; the other gathers stores, roles, permissions, log and package
 * settings into a single logic object. That object is offered to other modules and shared by the
 * HTTP handler and the gRPC provider, which the module later binds to their routers.
 */
#include "core/dashboard/module.h"

#include "core/dashboard/backup_part.h"
#include "core/dashboard/provider.h"
#include "core/dashboard/reads.h"
#include "core/dashboard/store.h"
#include "core/media_library/face/layout.h"
#include "core/oplog/face/writer.h"
#include "core/router/grpc_router.h"
#include "core/permission/face/login_contexts.h"
#include "lib/auth/token_authority.h"
#include "lib/zip/limits.h"

namespace dashboard {

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  graph.Offer<store::Reads>(store::NewReads(graph.db));
  return std::make_shared<frame::Module>();
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.store = store::NewStore(graph.db);
  d.contexts = store::NewLoginContexts(graph.redis);
  d.roles = graph.Use<role::logic::Role>();
  std::shared_ptr<const permission::logic::LoginContexts> permissions = graph.Use<permission::logic::LoginContexts>();
  // The lambda holds its own shared pointer, so the permission object lives as long as the logic
  // that calls it.
  d.permission_context = [permissions](const ctx::Context& c, const std::string& project, const std::string& user) {
    return permissions->GetCurrentUserInfo(c, project, user);
  };
  d.log = graph.Use<oplog::logic::Writer>();
  d.root_user = graph.root_user();
  d.packages.media = media_library::LayoutOf(graph);
  d.packages.limits = graph.Section<zipio::Limits>("Package");
  // The download cap is the package size limit, so the limits have to be read first.
  d.packages.fetch.max_bytes = d.packages.limits.package_bytes;
  d.packages.fetch.timeout = std::chrono::seconds(graph.Section<int64_t>("PackageFetchTimeout"));
  d.packages.fetch.allowed_hosts = graph.Section<std::vector<std::string>>("Dashboard.OnlineImport.AllowedHosts");
  auto dashboards = std::make_shared<logic::Dashboards>(std::move(d));
  // Both offers hand out the same instance, once as the concrete class and once as the interface.
  graph.Offer<logic::Dashboards>(dashboards);
  graph.Offer<logic::Dashboard>(dashboards);
  return std::make_shared<Module>(
      std::make_shared<handler::Dashboard>(dashboards, graph.token_authority),
      std::make_shared<provider::DashboardProvider>(dashboards, graph.token_authority,
                                                    graph.root_user()));
}

void Module::AddRoutes(http::RouterGroup& core) { frame::AddRouteTable<handler::Dashboard>(core, handler_, Routes()); }

void Module::AddProviders(router::GrpcRouter& services) { services.Serve(core::Bind(provider_), Methods()); }

}  // namespace dashboard
