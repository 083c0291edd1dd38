// Users, application users and project registration as a module of the start order.
#pragma once

#include <memory>

#include "core/app/module/module.h"
#include "core/app/module/route_table.h"
#include "core/user/handler.h"

namespace user {

const app::RouteTable<handler::User>& UserRoutes();
const app::RouteTable<handler::User>& AppRoutes();

// Built after the SQL client, Redis, the token authority, the broker, settings and roles;
// offers the user reads (`user::store::Reads`) and the user logic.
std::shared_ptr<app::Module> NewModule(app::Graph& graph);

class Module : public app::Module {
 public:
  Module(std::shared_ptr<handler::User> users, std::shared_ptr<handler::User> apps)
      : users_(std::move(users)), apps_(std::move(apps)) {}
  void AddRoutes(http::RouterGroup& core) override;

 private:
  std::shared_ptr<handler::User> users_, apps_;
};

}  // namespace user
