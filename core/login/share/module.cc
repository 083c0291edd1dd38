#include "core/login/share/module.h"

#include "core/dashboard/reads.h"
#include "core/frame/config/config.h"
#include "core/oplog/face/writer.h"
#include "core/user/logic.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"

namespace login::share {

namespace {

class SharesModule : public app::Module {
 public:
  explicit SharesModule(std::shared_ptr<const handler::Shares> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { app::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::Shares> handler_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  const auto& cfg = graph.settings();
  Deps d;
  d.db = graph.db;
  d.users = graph.Use<user::store::Reads>();
  d.user_cache = graph.Use<user::logic::UserCache>();
  d.redis = graph.redis;
  d.contexts = graph.Use<permission::logic::LoginContexts>();
  d.dashboards = dashboard::store::NewReads(graph.db);
  d.log = graph.Use<oplog::logic::Writer>();
  d.root_user = cfg.app.root.user_name;
  d.password_cost = cfg.password_hash;
  d.issue = ProjectTokens(graph.redis, graph.Use<setting::logic::Setting>(), cfg.app.jwt_auth, d.root_user,
                          util::timex::SystemNow);
  auto shares = std::make_shared<const Shares>(std::move(d));
  return std::make_shared<SharesModule>(std::make_shared<const handler::Shares>(shares, graph.token_authority));
}

}  // namespace login::share
