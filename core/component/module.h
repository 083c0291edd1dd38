// Custom components as one entry of the start order ("组件"), after the roles: the
// component logic over its store and the routes under "/core/component".
#pragma once

#include <memory>

#include "core/component/handler.h"
#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"

namespace component {

const frame::RouteTable<handler::Component>& Routes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace component
