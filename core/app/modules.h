// The service's modules in start order, and their routes handed to the route table.
#pragma once

#include <memory>
#include <vector>

#include "core/app/module/module.h"

namespace router {
class Router;
}

namespace app {

// The start order: the route table and the static tree first, then the shared clients,
// then the domains, each after the modules it uses. Failure and clean-up follow it: a
// module that fails to build closes the ones before it, newest first.
const std::vector<ModuleEntry>& StartOrder();

// Hands every module's routes to the route table, in start order: first the public
// routes of all modules, then the request check, then the routes behind it.
void RegisterRoutes(const std::vector<std::shared_ptr<Module>>& modules, router::Router& router);

}  // namespace app
