// The realtime push as one entry of the start order ("实时推送"): the websocket sessions
// under "/core/ws/:type", the server time under "/core/time", the broker topics they
// follow, the document locks and the flush of point values into records, which start-up's
// timed work puts on the process scheduler every second. Built after the permission, role,
// data-acquisition and scheduler modules.
#pragma once

#include <memory>
#include <string>

#include "core/frame/module/module.h"

namespace realtime {

// The check that flushes pending point values into their records, as the module offers it.
class FreshCheck {
 public:
  virtual ~FreshCheck() = default;
  // Puts the flush on the process scheduler under `expression`: a run that finds the one
  // before still going passes. Throws when the scheduler refuses the expression.
  virtual void CheckFreshTimeoutTask(const std::string& expression) = 0;
};

// Every second.
inline constexpr const char* kFreshCheckExpression = "0/1 * * * * ?";

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace realtime
