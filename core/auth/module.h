// The authentication domain as modules: the request gate in the route table's
// request-check hook, and the service token of the project "default", which it offers
// (`auth::logic::Token`) so that start-up starts it once the servers serve.
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace auth {

// The store module: offers the login limits (`auth::store::LoginLimit`), which the token
// check of every request reads for application users, the registered projects
// (`auth::RegisteredProjects`) and, unless MultiProject is set, their list as the
// deployment's projects (`frame::Projects`).
std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph);
// Built after the token authority, Redis, the settings and the route table.
std::shared_ptr<frame::Module> NewRequestGateModule(frame::Graph& graph);
// Built after the token authority, the scheduler and Redis.
std::shared_ptr<frame::Module> NewTokenModule(frame::Graph& graph);

}  // namespace auth
