#include "core/role/module.h"

#include "core/oplog/face/writer.h"
#include "core/role/backup_part.h"
#include "core/role/logic_impl.h"
#include "core/role/provider.h"
#include "core/role/store.h"
#include "core/router/grpc_router.h"
#include "lib/auth/token_authority.h"

namespace role {

std::shared_ptr<app::Module> NewStoreModule(app::Graph& graph) {
  OfferBackupPart(graph);
  graph.Offer<store::Store>(store::NewStore(graph.db, graph.redis));
  return std::make_shared<app::Module>();
}

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  logic::Deps d;
  d.store = graph.Use<store::Store>();
  d.log = graph.Use<oplog::logic::Writer>();
  d.root_user = graph.root_user();
  auto roles = std::make_shared<logic::Roles>(std::move(d));
  graph.Offer<logic::Roles>(roles);
  graph.Offer<logic::Role>(roles);
  graph.Offer<logic::RoleEdits>(roles);
  graph.Offer<logic::RoleReads>(roles);
  return std::make_shared<Module>(std::make_shared<handler::Role>(roles, graph.token_authority),
                                  std::make_shared<provider::RoleProvider>(roles, graph.token_authority));
}

void Module::AddRoutes(http::RouterGroup& core) { app::AddRouteTable<handler::Role>(core, handler_, Routes()); }

void Module::AddProviders(router::GrpcRouter& services) { services.Serve(core::Bind(provider_), Methods()); }

}  // namespace role
