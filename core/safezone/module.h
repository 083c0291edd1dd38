// The records under "/core/safezone" as one entry of the start order ("安全区").
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/safezone/handler.h"

namespace safezone {

const frame::RouteTable<handler::SafeZone>& Routes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace safezone
