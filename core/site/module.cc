#include "core/site/module.h"

#include "core/app/config/config.h"
#include "core/role/logic.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"

namespace site {

namespace {

class SiteModule : public app::Module {
 public:
  explicit SiteModule(std::shared_ptr<const handler::Site> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { app::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::Site> handler_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  auto sites = std::make_shared<logic::Site>(store::NewSite(graph.db));
  graph.Offer<logic::Sites>(sites);
  const std::string root = graph.settings().app.root.user_name;
  auto users = graph.Find<user::store::Reads>();
  const role::logic::CallerCheck may_write = role::logic::PrivilegedCaller(graph.db, users, root);
  return std::make_shared<SiteModule>(std::make_shared<handler::Site>(sites, graph.token_authority, may_write));
}

}  // namespace site
