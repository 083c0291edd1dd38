// The record caches and the in-process data acquisition they read through, built after the
// users (the last of the domains the data acquisition reads) and offered to every module
// after them.
#pragma once

#include <memory>

#include "core/app/module/module.h"

namespace app {

// Offers `acquisition::DataAquisitionClient` (answered in process), `cache::Caches` over
// it and Redis, and `expr::Records` (the template expressions' record reads, through the
// caches).
std::shared_ptr<Module> NewCacheModule(Graph& graph);

// Hands the model logic, built after the caches, to the data acquisition's model writes
// (Post and Delete "table").
std::shared_ptr<Module> NewAcquisitionWritesModule(Graph& graph);

}  // namespace app
