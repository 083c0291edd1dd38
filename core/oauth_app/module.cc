#include "core/oauth_app/module.h"

#include "lib/entity/credential.h"
#include "lib/db/client.h"

namespace oauth_app {

namespace {

class RecordsModule : public app::Module {
 public:
  explicit RecordsModule(std::shared_ptr<const handler::OauthApp> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { app::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::OauthApp> handler_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  auto store = std::make_shared<const store::OauthApp>(graph.db, graph.credential_key);
  auto records = std::make_shared<const logic::OauthApp>(std::move(store));
  return std::make_shared<RecordsModule>(std::make_shared<const handler::OauthApp>(std::move(records)));
}

}  // namespace oauth_app
