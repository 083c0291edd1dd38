/*
 * Wires the catalog domain into the module graph. NewStoreModule offers the backup part and the
 * catalog reads; NewModule builds one Catalogs from the store, the roles, the models and the root
 * user, and hands that same object to the HTTP handler and the gRPC provider, so both fronts
 * follow the same rules.
 */
#include "core/catalog/module.h"

#include "core/catalog/backup_part.h"
#include "core/catalog/provider.h"
#include "core/catalog/store.h"
#include "core/router/grpc_router.h"
#include "lib/auth/token_authority.h"

namespace catalog {

namespace {

class CatalogModule : public frame::Module {
 public:
  CatalogModule(std::shared_ptr<const handler::Catalog> handler, std::shared_ptr<provider::CatalogProvider> provider)
      : handler_(std::move(handler)), provider_(std::move(provider)) {}
  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, Routes()); }
  void AddProviders(router::GrpcRouter& services) override { services.Serve(core::Bind(provider_), Methods()); }

 private:
  std::shared_ptr<const handler::Catalog> handler_;
  std::shared_ptr<provider::CatalogProvider> provider_;
};

}  // namespace

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  graph.Offer<store::Reads>(store::NewReads(graph.db));
  // The offers above are all this module contributes, so a plain Module is enough.
  return std::make_shared<frame::Module>();
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.store = store::NewStore(graph.db);
  d.roles = graph.Use<role::logic::Role>();
  // May come back null, which the logic answers by refusing cascading deletes.
  d.models = graph.Find<model::logic::ModelWrites>();
  d.root_user = graph.root_user();
  auto catalogs = std::make_shared<logic::Catalogs>(std::move(d));
  return std::make_shared<CatalogModule>(std::make_shared<handler::Catalog>(catalogs, graph.token_authority),
                                         std::make_shared<provider::CatalogProvider>(catalogs, graph.token_authority));
}

}  // namespace catalog
