// The in-process data acquisition and the record caches that read through it, as two
// modules of the start order.
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace acquisition {

// Built after the stores and the role and department logic it reads: offers
// `cache::Caches`, `expr::Records` (the template expressions' record reads, through the
// caches) and `acquisition::DataAquisitionClient` for the modules before the model logic
// (its reads; Post and Delete "table" are refused by this one). The user and department
// caches read through a data acquisition of their own, the other caches through one that
// resolves the people of warnings through those two.
std::shared_ptr<frame::Module> NewCacheModule(frame::Graph& graph);

// Built after the model logic: offers the `acquisition::DataAquisitionClient` whose model
// writes (Post and Delete "table") reach the model logic, and whose creations of other
// services' kinds go to the platform client.
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace acquisition
