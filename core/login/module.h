// Logging in as a module of the start order: the login logic, its routes under
// "/core/auth", and the application tokens of AppService.GetToken.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/login/handler.h"
#include "core/login/provider/provider.h"
#include "core/router/grpc_methods.h"

namespace login {

const frame::RouteTable<handler::Auth>& AuthRoutes();
// Its operations of core.AppService, with who may call each.
const router::GrpcMethods& Methods();

// Built after the stores, the settings, the caches, the data permissions and the flow
// triggers, and before the users: offers the login check (`frame::ports::LoginVerifier`)
// the user module answers with, and serves AppService.GetToken.
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

class Module : public frame::Module {
 public:
  // Without `provider` (tests of the routes alone) no operation is served.
  explicit Module(std::shared_ptr<const handler::Auth> handler,
                  std::shared_ptr<provider::AppTokenProvider> provider = nullptr)
      : handler_(std::move(handler)), provider_(std::move(provider)) {}
  void AddRoutes(http::RouterGroup& core) override;
  void AddProviders(router::GrpcRouter& services) override;

 private:
  std::shared_ptr<const handler::Auth> handler_;
  std::shared_ptr<provider::AppTokenProvider> provider_;
};

}  // namespace login
