// The settings domain as two entries of the start order.
//
// "设置" (after the SQL client and the scheduler): the store, the dependency document
// (fetched at start, refreshed every 60 seconds) and the reads; offers
// `setting::store::SettingRows` (the rows), `setting::logic::Document` (the full document,
// which the data acquisition and through it the settings cache read),
// `setting::store::Dependency` and the store to the second entry.
// "设置接口" (after the caches and the user reads): the writes, which drop the settings
// cache, the four routes under "/core/setting" and the SettingService provider.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/router/grpc_methods.h"
#include "core/setting/handler.h"

namespace setting {

const frame::RouteTable<handler::Setting>& Routes();
// Its operations of core.SettingService, with who may call each.
const router::GrpcMethods& Methods();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewLogicModule(frame::Graph& graph);

}  // namespace setting
