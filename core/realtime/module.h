// The realtime push as one entry of the start order ("实时推送"): the websocket sessions
// under "/core/ws/:type", the server time under "/core/time", the broker topics they
// follow, the document locks and the per-second flush of point values into records.
// Built after the permission, role, data-acquisition and scheduler modules.
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace realtime {

std::shared_ptr<app::Module> NewModule(app::Graph& graph);

}  // namespace realtime
