/*
 * Builds system variables in two steps and joins them to the rest of the program through the
 * graph. NewStoreModule makes the SQL store and a logic object holding nothing but that store, and
 * offers both. NewModule takes the same store back from the graph, so the first step has to run
 * earlier, and builds a second logic object with broker, log and cache for the HTTP handler, the
 * workbook runs and the gRPC provider.
 */
#include "core/system_variable/module.h"

#include "core/frame/module/caller_check.h"
#include "core/oplog/face/writer.h"
#include "core/router/grpc_router.h"
#include "core/system_variable/backup_part.h"
#include "core/system_variable/provider.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/caches.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/xlsx/limits.h"

namespace system_variable {

namespace {

class LogicModule : public frame::Module {
 public:
  LogicModule(std::shared_ptr<const handler::SystemVariable> handler,
              std::shared_ptr<provider::SystemVariableProvider> provider)
      : handler_(std::move(handler)), provider_(std::move(provider)) {}
  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, Routes()); }
  void AddProviders(router::GrpcRouter& services) override { services.Serve(core::Bind(provider_), Methods()); }

 private:
  std::shared_ptr<const handler::SystemVariable> handler_;
  std::shared_ptr<provider::SystemVariableProvider> provider_;
};

}  // namespace

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph) {
  auto rows = store::NewSystemVariable(graph.db);
  logic::Deps d;
  d.store = rows;
  graph.Offer(rows);
  graph.Offer<logic::SystemVariables>(std::make_shared<logic::Variables>(std::move(d)));
  return std::make_shared<frame::Module>();
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.store = graph.Use<store::SystemVariable>();
  d.broker = graph.mq;
  d.log = graph.Use<oplog::logic::Writer>();
  // The cache is optional: without caches in the graph, d.cache keeps its default and the logic
  // object is still built.
  if (auto caches = graph.Find<cache::Caches>()) d.cache = caches->system_variables;
  auto variables = std::make_shared<logic::Variables>(std::move(d));
  OfferBackupPart(graph);
  auto workbooks = std::make_shared<logic::WorkbookDeps>();
  workbooks->variables = variables;
  workbooks->store = graph.Use<store::SystemVariable>();
  workbooks->log = graph.Use<oplog::logic::Writer>();
  workbooks->users = graph.Find<user::store::Reads>();
  workbooks->limits = graph.Section<xlsx::Limits>("Workbook");

  const std::string root = graph.root_user();
  auto users = graph.Find<user::store::Reads>();
  // users may be null; then nobody counts as an application identity here, and only the provider's
  // own comparison with the root user is left. Both captures are copies because the function
  // outlives this call.
  auto is_app = [users, root](const ctx::Context& c, const std::string& project, const std::string& user_id) {
    return users && !user_id.empty() && entity::ActsForService(users->Get(c, project, user_id), root);
  };
  const frame::CallerCheck may_write = graph.Use<frame::PrivilegedCallers>()->check;
  return std::make_shared<LogicModule>(
      std::make_shared<handler::SystemVariable>(variables, graph.token_authority, may_write, workbooks),
      std::make_shared<provider::SystemVariableProvider>(variables, graph.token_authority, root, is_app, may_write));
}

}  // namespace system_variable
