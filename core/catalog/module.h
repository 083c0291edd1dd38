// The catalog domain's store module ("目录存储"), after the SQL client: offers the catalog
// reads (`catalog::store::Reads`).
#pragma once

#include <memory>

#include "core/app/module/module.h"

namespace catalog {

std::shared_ptr<app::Module> NewStoreModule(app::Graph& graph);

}  // namespace catalog
