// Users, application users and project registration as a module of the start order.
#pragma once

#include <functional>
#include <memory>

#include "core/app/module/module.h"
#include "core/app/module/route_table.h"
#include "core/user/handler.h"
#include "core/user/logic.h"

namespace user {

const app::RouteTable<handler::User>& UserRoutes();
const app::RouteTable<handler::User>& AppRoutes();
// POST "/user/check", registered once a login check is bound.
const app::RouteTable<handler::User>& CheckRoutes();

// Built after the SQL client, Redis, the token authority, the broker, settings and roles;
// offers the user reads (`user::store::Reads`), the user logic and the empty slot of the
// application tokens (`user::logic::AppTokenSlot`) and of the login check
// (`user::logic::LoginVerifierSlot`) that the login module fills; POST "/core/user/check"
// is registered only when the latter is filled by then.
std::shared_ptr<app::Module> NewModule(app::Graph& graph);

class Module : public app::Module {
 public:
  // Puts the providers in place; run once, during start-up (it may read the graph).
  using Providers = std::function<void(router::GrpcRouter&)>;
  Module(std::shared_ptr<handler::User> users, std::shared_ptr<handler::User> apps,
         std::shared_ptr<logic::AppTokenSlot> app_tokens, Providers providers = {},
         std::shared_ptr<const logic::LoginVerifierSlot> login = nullptr)
      : users_(std::move(users)),
        apps_(std::move(apps)),
        app_tokens_(std::move(app_tokens)),
        providers_(std::move(providers)),
        login_(std::move(login)) {}
  void AddRoutes(http::RouterGroup& core) override;
  void AddProviders(router::GrpcRouter& services) override;

 private:
  std::shared_ptr<handler::User> users_, apps_;
  std::shared_ptr<logic::AppTokenSlot> app_tokens_;  // read by the AppService provider
  Providers providers_;
  std::shared_ptr<const logic::LoginVerifierSlot> login_;
};

}  // namespace user
