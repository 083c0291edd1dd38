#include "core/component/module.h"

#include "core/app/config/config.h"
#include "lib/auth/token_authority.h"

namespace component {

namespace {

class ComponentModule : public app::Module {
 public:
  explicit ComponentModule(std::shared_ptr<const handler::Component> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { app::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::Component> handler_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  logic::Deps d;
  d.store = store::NewComponents(graph.db);
  d.roles = graph.Use<role::logic::Role>();
  d.root_user = graph.settings().app.root.user_name;
  auto components = std::make_shared<logic::Components>(std::move(d));
  return std::make_shared<ComponentModule>(std::make_shared<handler::Component>(components, graph.token_authority));
}

}  // namespace component
