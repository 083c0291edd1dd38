// The records under "/core/oauthApp" as one entry of the start order ("OAuth应用").
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/oauth_app/handler.h"

namespace oauth_app {

const app::RouteTable<handler::OauthApp>& Routes();

std::shared_ptr<app::Module> NewModule(app::Graph& graph);

}  // namespace oauth_app
