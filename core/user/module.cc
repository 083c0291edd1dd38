#include "core/user/module.h"

#include "core/app/config/config.h"
#include "core/oplog/logic.h"
#include "core/setting/logic.h"
#include "core/user/store.h"
#include "lib/auth/token_authority.h"

namespace user {

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  const auto& cfg = graph.settings();
  auto store = std::make_shared<store::User>(graph.db, store::NewDeptTables(graph.db));
  graph.Offer<store::Reads>(store);
  logic::Settings s;
  s.root_user = cfg.app.root.user_name;
  s.app_key = cfg.app.api.ak;
  s.app_secret = cfg.app.api.sk;
  s.warning_kinds = cfg.warningkind;
  s.multi_project = cfg.multi_project;
  s.password_cost = cfg.password_hash;
  logic::Deps d;
  d.store = store;
  d.tokens = graph.token_authority;
  d.redis = graph.redis;
  d.log = oplog::logic::NewLog(graph.db);
  d.project_settings = graph.Use<setting::logic::Setting>();
  d.mq = graph.mq;
  d.credential_key = graph.credential_key;
  auto users = std::make_shared<logic::User>(std::move(s), std::move(d));
  graph.Offer<logic::User>(users);
  // The login module, built later, binds its AppTokens here.
  auto app_tokens = std::make_shared<logic::AppTokenSlot>();
  graph.Offer<logic::AppTokenSlot>(app_tokens);
  return std::make_shared<Module>(std::make_shared<handler::User>(users, graph.token_authority, false),
                                  std::make_shared<handler::User>(users, graph.token_authority, true),
                                  std::move(app_tokens));
}

void Module::AddRoutes(http::RouterGroup& core) {
  app::AddRouteTable<handler::User>(core, users_, UserRoutes());
  app::AddRouteTable<handler::User>(core, apps_, AppRoutes());
}

}  // namespace user
