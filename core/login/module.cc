#include "core/login/module.h"

#include <stdexcept>

#include "core/app/config/config.h"
#include "core/dashboard/reads.h"
#include "core/flow/logic.h"
#include "core/oplog/logic.h"
#include "core/setting/logic.h"
#include "core/table_data/logic.h"
#include "core/user/logic.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/caches.h"

namespace login {

namespace {

// What a module before may offer; none when it is not in the start order (yet).
template <class T>
std::shared_ptr<T> UseIfOffered(const app::Graph& graph) {
  try {
    return graph.Use<T>();
  } catch (const std::logic_error&) {
    return nullptr;
  }
}

class CachedUsers : public user::logic::UserCache {
 public:
  explicit CachedUsers(std::shared_ptr<cache::Caches> caches) : caches_(std::move(caches)) {}
  void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view user_id) override {
    caches_->users->TriggerDelete(c, project, user_id);
  }

 private:
  std::shared_ptr<cache::Caches> caches_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  const auto& cfg = graph.settings();
  logic::Settings s;
  s.root_user = cfg.app.root.user_name;
  s.jwt = cfg.app.jwt_auth;
  s.password_cost = cfg.password_hash;
  logic::Deps d;
  d.users = graph.Use<user::store::Reads>();
  d.user_rows = user::store::NewLoginRows(graph.db);
  if (auto caches = UseIfOffered<cache::Caches>(graph)) d.user_cache = std::make_shared<CachedUsers>(caches);
  d.redis = graph.redis;
  d.tokens = graph.token_authority;
  d.settings = graph.Use<setting::logic::Setting>();
  d.table_data = UseIfOffered<table_data::logic::TableData>(graph);
  d.db = graph.db;
  d.log = oplog::logic::NewLog(graph.db);
  d.mq = graph.mq;
  d.dashboards = dashboard::store::NewReads(graph.db);
  // The flow domain binds the login flows; until then a login starts none.
  d.flows = UseIfOffered<flow::logic::Triggers>(graph);
  // The tenant service's project list comes with the platform client; a deployment of
  // its own lists only "default", which allows no single sign-on.
  d.projects = logic::SingleProject();
  d.credential_key = graph.credential_key;
  auto auth = std::make_shared<logic::Auth>(std::move(s), std::move(d));

  auto slot = UseIfOffered<user::logic::AppTokenSlot>(graph);
  if (!slot) {
    slot = std::make_shared<user::logic::AppTokenSlot>();
    graph.Offer(slot);
  }
  slot->tokens = auth;
  return std::make_shared<Module>(std::make_shared<handler::Auth>(auth));
}

void Module::AddRoutes(http::RouterGroup& core) { app::AddRouteTable<handler::Auth>(core, handler_, AuthRoutes()); }

}  // namespace login
