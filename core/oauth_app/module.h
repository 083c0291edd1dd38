// The records under "/core/oauthApp" as one entry of the start order ("OAuth应用").
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/oauth_app/handler.h"

namespace oauth_app {

const frame::RouteTable<handler::OauthApp>& Routes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace oauth_app
