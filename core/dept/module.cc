#include "core/dept/module.h"

#include "core/dept/backup_part.h"
#include "core/dept/provider.h"
#include "core/dept/store.h"
#include "core/router/grpc_router.h"
#include "lib/auth/token_authority.h"

namespace dept {

std::shared_ptr<app::Module> NewStoreModule(app::Graph& graph) {
  OfferBackupPart(graph);
  graph.Offer<store::Store>(store::NewStore(graph.db, graph.redis));
  return std::make_shared<app::Module>();
}

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  logic::Deps d;
  d.store = graph.Use<store::Store>();
  d.root_user = graph.root_user();
  d.records = graph.Use<logic::RecordDepartments>();
  auto depts = std::make_shared<logic::Depts>(std::move(d));
  graph.Offer<logic::Depts>(depts);
  graph.Offer<logic::DeptReads>(depts);
  return std::make_shared<Module>(std::make_shared<handler::Dept>(depts, graph.token_authority),
                                  std::make_shared<provider::DeptProvider>(depts, graph.token_authority));
}

void Module::AddRoutes(http::RouterGroup& core) { app::AddRouteTable<handler::Dept>(core, handler_, Routes()); }

void Module::AddProviders(router::GrpcRouter& services) { services.Serve(core::Bind(provider_), Methods()); }

}  // namespace dept
