// The flow triggers as a module of the start order ("流程触发"), after the caches: it
// offers `flow::logic::Triggers` to the login, the model logic and the record writes.
// Start-up stops when the start time stamps cannot draw from the random source.
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace flow {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace flow
