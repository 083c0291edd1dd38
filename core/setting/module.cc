/*
 * Wires the settings domain into the application in two steps that share objects through the
 * graph. NewModule builds the store, the reads and the holder of the dependency document and
 * offers them. NewLogicModule takes the store and the document from the graph, so it must run
 * after NewModule, and builds the writes, the HTTP handler and the gRPC provider on them. The
 * refresh fills the same holder the reads look into.
 */
#include "core/setting/module.h"

#include "core/frame/module/caller_check.h"
#include "core/router/grpc_router.h"
#include "core/setting/backup_part.h"
#include "core/setting/document/dependency.h"
#include "core/setting/provider/provider.h"
#include "core/setting/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/caches.h"
#include "lib/cache/change_notices.h"
#include "lib/cron/scheduler.h"
#include "lib/http_client/client.h"

namespace setting {

namespace {

// Keeps the refresh alive as long as the module and stops it on Close, so that it does not run on
// after shutdown.
class StoreModule : public frame::Module {
 public:
  explicit StoreModule(std::shared_ptr<logic::DependencyRefresh> refresh) : refresh_(std::move(refresh)) {}
  void Close() override { refresh_->Stop(); }

 private:
  std::shared_ptr<logic::DependencyRefresh> refresh_;
};

class LogicModule : public frame::Module {
 public:
  LogicModule(std::shared_ptr<const handler::Setting> handler, std::shared_ptr<provider::SettingProvider> provider)
      : handler_(std::move(handler)), provider_(std::move(provider)) {}
  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, Routes()); }
  void AddProviders(router::GrpcRouter& services) override { services.Serve(core::Bind(provider_), Methods()); }

 private:
  std::shared_ptr<const handler::Setting> handler_;
  std::shared_ptr<provider::SettingProvider> provider_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  auto rows = store::NewSetting(graph.db, graph.credential_key);
  auto holder = std::make_shared<logic::DependencyHolder>();
  logic::OperationService service;
  service.address = graph.Section<std::string>("App.Operation.Address");
  service.timeout = logic::OperationTimeout(graph.Section<int64_t>("App.Operation.Timeout"));
  auto refresh = std::make_shared<logic::DependencyRefresh>(holder, service, std::make_shared<http_client::Client>());
  // Without a scheduler the refresh is not started here, the holder stays empty and the full
  // document answers null dependencies.
  if (graph.scheduler) refresh->Start(*graph.scheduler);

  graph.Offer(rows);
  graph.Offer(store::NewSettingRows(graph.db, graph.credential_key));
  // Offered under the reading interface, so its users can fetch the document but not set it.
  graph.Offer<store::Dependency>(holder);
  graph.Offer<logic::Document>(std::make_shared<logic::Reads>(rows, holder, graph.Section<std::string>("Warningkind")));
  return std::make_shared<StoreModule>(refresh);
}

std::shared_ptr<frame::Module> NewLogicModule(frame::Graph& graph) {
  // The caches may be absent; the writes then get a null cache and DropCache stops after the
  // announcement.
  auto caches = graph.Find<cache::Caches>();
  auto writes = std::make_shared<logic::Writes>(graph.Use<store::Setting>(), caches ? caches->settings : nullptr,
                                                graph.redis, graph.Find<cache::ChangeNotices>());
  OfferBackupPart(graph, writes);
  auto access = std::make_shared<logic::Access>(graph.Use<frame::PrivilegedCallers>()->check);
  auto reads = graph.Use<logic::Document>();
  return std::make_shared<LogicModule>(std::make_shared<handler::Setting>(reads, writes, access, graph.token_authority),
                                       std::make_shared<provider::SettingProvider>(reads, access, graph.token_authority));
}

}  // namespace setting
