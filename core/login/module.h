// Logging in as a module of the start order: the login logic, its routes under
// "/core/auth", and the application tokens of AppService.GetToken.
#pragma once

#include <memory>

#include "core/app/module/module.h"
#include "core/app/module/route_table.h"
#include "core/login/handler.h"

namespace login {

const app::RouteTable<handler::Auth>& AuthRoutes();

// Built after the stores, the settings, the caches, the data permissions and the flow
// triggers, and before the users: offers the application tokens
// (`user::logic::AppTokens`) and the login check (`user::logic::LoginVerifier`) the user
// module answers with.
std::shared_ptr<app::Module> NewModule(app::Graph& graph);

class Module : public app::Module {
 public:
  explicit Module(std::shared_ptr<const handler::Auth> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override;

 private:
  std::shared_ptr<const handler::Auth> handler_;
};

}  // namespace login
