// The records under "/core/apipermission" as one entry of the start order ("接口越权记录").
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/api_permission/handler.h"

namespace api_permission {

const frame::RouteTable<handler::APIPermission>& Routes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace api_permission
