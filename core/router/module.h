// The route table's module, first in the start order: puts the Router and the GrpcRouter
// into the graph, so that the start-up registers every module's routes and providers on
// them and the authentication module can set its request check.
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace router {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace router
