/*
 * Wires the record services of the graph into two fronts, HTTP routes and a gRPC service, which
 * share the same read, write and permission objects. `NewModule` builds both fronts, and the
 * module it returns holds them and hands them over when routes and providers are registered.
 */
#include "core/record/module.h"

#include "core/record/backup_part.h"
#include "core/record/provider.h"
#include "core/router/grpc_router.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"

namespace record {

namespace {

class Module : public frame::Module {
 public:
  Module(std::shared_ptr<const handler::TableData> handler, std::shared_ptr<provider::TableDataProvider> provider)
      : handler_(std::move(handler)), provider_(std::move(provider)) {}
  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable<handler::TableData>(core, handler_, Routes()); }
  void AddProviders(router::GrpcRouter& services) override { services.Serve(core::Bind(provider_), Methods()); }

 private:
  // Shared ownership: both fronts are passed on at registration while the module keeps its own
  // hold on them.
  std::shared_ptr<const handler::TableData> handler_;
  std::shared_ptr<provider::TableDataProvider> provider_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  handler::Deps d;
  d.reads = graph.Use<query::logic::Records>();
  d.writes = graph.Use<write::logic::Records>();
  d.permissions = graph.Use<permission::logic::NodeFilters>();
  d.importer = graph.Find<import::logic::Importer>();
  d.tokens = graph.token_authority;
  d.root_user = graph.root_user();
  // Filled from `d` by copy, which must happen before `d` is moved into the handler below.
  provider::Deps p;
  p.reads = d.reads;
  p.writes = d.writes;
  p.permissions = d.permissions;
  p.users = graph.Find<user::store::Reads>();
  p.tokens = graph.token_authority;
  p.root_user = d.root_user;
  return std::make_shared<Module>(std::make_shared<handler::TableData>(std::move(d)),
                                  std::make_shared<provider::TableDataProvider>(std::move(p)));
}

}  // namespace record
