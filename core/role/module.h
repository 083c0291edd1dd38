// The roles domain as a module: offers `role::logic::Role` over the shared SQL client to
// the modules after it.
#pragma once

#include <memory>

#include "core/app/module/module.h"

namespace role {

// Built after the SQL client's module.
std::shared_ptr<app::Module> NewModule(app::Graph& graph);

}  // namespace role
