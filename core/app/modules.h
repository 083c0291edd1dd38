// The service's modules in start order, their routes handed to the route table and their
// providers to the gRPC services.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/frame/module/module.h"

namespace router {
class GrpcRouter;
class Router;
}

namespace app {

// The start order in its tiers: the route table, the static tree and the shared clients,
// then every domain's store module, then every logic module, each after the logic it uses.
// Failure and clean-up follow it: a module that fails to build closes the ones before it,
// newest first.
const std::vector<frame::ModuleEntry>& StartOrder();
// The entries of StartOrder() that `names` lists, in start order: a part of the service,
// as tests build it.
std::vector<frame::ModuleEntry> StartOrderOf(const std::set<std::string>& names);

// Hands every module's routes to the route table, in start order: first the public
// routes of all modules, then the request check, then the routes behind it.
void RegisterRoutes(const std::vector<std::shared_ptr<frame::Module>>& modules, router::Router& router);

// Hands every module's gRPC providers to the services, in start order.
void RegisterProviders(const std::vector<std::shared_ptr<frame::Module>>& modules, router::GrpcRouter& services);

}  // namespace app
