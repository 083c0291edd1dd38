#include "core/user/module.h"

#include "core/app/config/config.h"
#include "core/oplog/logic.h"
#include "core/router/grpc_router.h"
#include "core/setting/logic.h"
#include "core/permission/logic.h"
#include "core/user/provider.h"
#include "core/user/visibility.h"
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
  d.background = graph.background;
  d.credential_key = graph.credential_key;
  auto visibility = std::make_shared<PermittedUsers>(graph.db, store);
  d.visibility = visibility;
  auto users = std::make_shared<logic::User>(std::move(s), std::move(d));
  graph.Offer<logic::User>(users);
  // The login module, built later, binds its AppTokens and its LoginVerifier here.
  auto app_tokens = std::make_shared<logic::AppTokenSlot>();
  graph.Offer<logic::AppTokenSlot>(app_tokens);
  auto login = std::make_shared<logic::LoginVerifierSlot>();
  graph.Offer<logic::LoginVerifierSlot>(login);
  // Providers are placed after every module is built, so the data permissions, built after
  // the users, are found then when their module is in the start order; the visibility of
  // users is bound to them at the same moment, before anything is served.
  Module::Providers providers = [&graph, users, app_tokens, visibility,
                                  root = cfg.app.root.user_name](router::GrpcRouter& s) {
    std::shared_ptr<const permission::logic::TableData> table_data;
    try {
      table_data = graph.Use<permission::logic::TableData>();
    } catch (const std::logic_error&) {
    }
    visibility->Bind(table_data);
    s.user_provider = std::make_shared<provider::UserProvider>(users, graph.token_authority, root, table_data);
    s.app_provider = std::make_shared<provider::AppProvider>(users, graph.token_authority, app_tokens);
  };
  return std::make_shared<Module>(std::make_shared<handler::User>(users, graph.token_authority, false, login),
                                  std::make_shared<handler::User>(users, graph.token_authority, true),
                                  std::move(app_tokens), std::move(providers), login);
}

void Module::AddRoutes(http::RouterGroup& core) {
  app::AddRouteTable<handler::User>(core, users_, UserRoutes());
  if (login_ && login_->verifier) app::AddRouteTable<handler::User>(core, users_, CheckRoutes());
  app::AddRouteTable<handler::User>(core, apps_, AppRoutes());
}

void Module::AddProviders(router::GrpcRouter& services) {
  if (!providers_) return;
  providers_(services);
  providers_ = nullptr;  // the graph it read is gone after start-up
}

}  // namespace user
