#include "core/record/query/module.h"

#include "core/app/config/config.h"
#include "core/model/reads.h"
#include "core/permission/logic.h"
#include "core/permission/reads.h"
#include "core/record/query/logic_impl.h"
#include "core/record/reads.h"
#include "core/setting/logic.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/caches.h"
#include "platform/client/client.h"
#include "platform/ops/operations.h"

namespace record::query {

namespace {

// The platform operations over the platform client, which they keep alive.
std::shared_ptr<platform::ops::Operations> OperationsOf(std::shared_ptr<platform::client::Client> client) {
  if (!client) return nullptr;
  struct Held {
    std::shared_ptr<platform::client::Client> client;
    platform::ops::Operations ops;
  };
  auto held = std::make_shared<Held>(Held{client, platform::ops::Operations(client->services())});
  return std::shared_ptr<platform::ops::Operations>(held, &held->ops);
}

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  auto layouts = graph.Use<model::store::RecordLayouts>();
  store::Deps s;
  s.db = graph.db;
  s.layouts = layouts;
  s.models = graph.Use<model::store::Reads>();
  s.reads = std::make_shared<record::store::Reads>(graph.db, layouts);
  s.dependency = graph.Find<setting::logic::Dependency>();
  s.platform = OperationsOf(graph.Find<platform::client::Client>());
  s.redis = graph.redis;
  logic::Deps d;
  d.store = std::make_shared<store::TableData>(std::move(s));
  d.permissions = graph.Use<permission::logic::TableData>();
  d.assets = permission::store::NewReads(graph.db);
  d.caches = graph.Find<cache::Caches>();
  d.root_user = graph.settings().app.root.user_name;
  auto records = std::make_shared<logic::TableData>(std::move(d));
  graph.Offer<logic::Records>(records);
  return std::make_shared<Module>(std::make_shared<handler::TableData>(records, graph.token_authority));
}

void Module::AddRoutes(http::RouterGroup& core) { app::AddRouteTable<handler::TableData>(core, handler_, Routes()); }

}  // namespace record::query
