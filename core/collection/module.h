// The configuration collections as one entry of the start order ("配置集合"): themes,
// styles, translations, script settings, resource types and tree structures, each its
// six routes over its own store.
#pragma once

#include <memory>

#include "core/collection/handler.h"
#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"

namespace collection {

frame::RouteTable<handler::Collection> Routes(const Description& d);

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace collection
