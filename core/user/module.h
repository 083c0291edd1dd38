// Users, application users and project registration as a module of the start order.
#pragma once

#include <functional>
#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/router/grpc_methods.h"
#include "core/user/handler.h"
#include "core/user/logic_impl.h"

namespace user {

const frame::RouteTable<handler::User>& UserRoutes();
const frame::RouteTable<handler::User>& AppRoutes();
// POST "/user/check", registered once a login check is bound.
const frame::RouteTable<handler::User>& CheckRoutes();
// Its operations of core.AppService, with who may call each.
const router::GrpcMethods& AppMethods();
// Its operations of core.UserService, with who may call each.
const router::GrpcMethods& Methods();

// The store module: offers the user store (`user::store::User`), the user reads other
// domains call (`user::store::Reads`) and the user rows a login changes
// (`user::store::LoginRows`).
std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph);

// Built after the stores, the token authority, the broker, the settings, the data
// permissions and the login, whose login check (`frame::ports::LoginVerifier`) answers POST
// "/core/user/check"; the route is registered only when a login check is offered.
// AppService.GetToken is the login's; Query and Get are served here.
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

class Module : public frame::Module {
 public:
  using Providers = std::function<void(router::GrpcRouter&)>;
  // `check`: the users' handler has a login check, POST "/user/check" is registered.
  Module(std::shared_ptr<handler::User> users, std::shared_ptr<handler::User> apps, bool check,
         Providers providers = {})
      : users_(std::move(users)), apps_(std::move(apps)), check_(check), providers_(std::move(providers)) {}
  void AddRoutes(http::RouterGroup& core) override;
  void AddProviders(router::GrpcRouter& services) override;

 private:
  std::shared_ptr<handler::User> users_, apps_;
  bool check_;
  Providers providers_;
};

}  // namespace user
