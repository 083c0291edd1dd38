// Share links as one entry of the start order ("分享"), after the users, the login context,
// the dashboards and the log writer it uses: the two routes under "/core/auth".
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/login/share/handler.h"

namespace login::share {

const frame::RouteTable<handler::Shares>& Routes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace login::share
