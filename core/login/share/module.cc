/*
 * Wires the share links into the application graph: it gathers the stores, caches and settings the
 * share logic needs, builds the logic and its HTTP handler from them, and hands back a module that
 * adds the share routes.
 */
#include "core/login/share/module.h"

#include "core/dashboard/reads.h"
#include "core/frame/ports/user_cache.h"
#include "core/oplog/face/writer.h"
#include "core/user/reads.h"
#include "lib/auth/settings.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/change_notices.h"
#include "lib/crypto/settings.h"

namespace login::share {

namespace {

class SharesModule : public frame::Module {
 public:
  explicit SharesModule(std::shared_ptr<const handler::Shares> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::Shares> handler_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  Deps d;
  d.db = graph.db;
  d.users = graph.Use<user::store::Reads>();
  d.user_cache = graph.Use<frame::ports::UserCache>();
  d.redis = graph.redis;
  // Find and not Use, as the logic accepts null here and then announces over Redis alone.
  d.notices = graph.Find<cache::ChangeNotices>();
  d.contexts = graph.Use<permission::logic::LoginContexts>();
  d.dashboards = graph.Use<dashboard::store::Reads>();
  d.log = graph.Use<oplog::logic::Writer>();
  d.root_user = graph.root_user();
  d.password_cost = graph.Section<settings::PasswordHash>("PasswordHash");
  // Reads d.root_user, so it has to come after that field is set and before d is moved into
  // Shares.
  d.issue = ProjectTokens(graph.redis, graph.Use<setting::store::SettingRows>(), graph.Section<settings::JWTAuth>("App.JWTAuth"), d.root_user,
                          util::timex::SystemNow);
  auto shares = std::make_shared<const Shares>(std::move(d));
  return std::make_shared<SharesModule>(std::make_shared<const handler::Shares>(shares, graph.token_authority));
}

}  // namespace login::share
