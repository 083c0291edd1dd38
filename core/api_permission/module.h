// The records under "/core/apipermission" as one entry of the start order ("接口越权记录"),
// and the store of refused calls the realtime push writes, offered from the store tier
// ("接口越权记录存储", api_permission/reads.h).
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/api_permission/handler.h"

namespace api_permission {

const app::RouteTable<handler::APIPermission>& Routes();

std::shared_ptr<app::Module> NewStoreModule(app::Graph& graph);
std::shared_ptr<app::Module> NewModule(app::Graph& graph);

}  // namespace api_permission
