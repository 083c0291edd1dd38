// The settings domain as a module: offers `setting::logic::Setting` over the shared SQL
// client to the modules after it.
#pragma once

#include <memory>

#include "core/app/module/module.h"

namespace setting {

// Built after the SQL client's module.
std::shared_ptr<app::Module> NewModule(app::Graph& graph);

}  // namespace setting
