// Sites as one entry of the start order ("站点"): the store and logic over the SQL client
// (offered as `site::logic::Sites`) and the six routes under "/core/site".
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/site/handler.h"

namespace site {

const frame::RouteTable<handler::Site>& Routes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace site
