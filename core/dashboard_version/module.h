// Dashboard versions as one entry of the start order ("画面版本"), after the roles and the
// permission context: the version logic over its store and the six routes under
// "/core/dashboardVersion".
#pragma once

#include <memory>

#include "core/dashboard_version/handler.h"
#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"

namespace dashboard_version {

const frame::RouteTable<handler::Version>& Routes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace dashboard_version
