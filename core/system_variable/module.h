// System variables as two entries of the start order.
//
// "系统变量存储" (after the SQL client): the store and the reads, offered as
// `system_variable::logic::SystemVariables` (the data acquisition's kind "systemVariable").
// "系统变量" (after the caches, the user reads and the broker): the writes with their cache
// drops, change logs and messages, the six routes under "/core/systemVariable" and the
// SystemVariableService provider.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/router/grpc_methods.h"
#include "core/system_variable/handler.h"

namespace system_variable {

const frame::RouteTable<handler::SystemVariable>& Routes();
// Its operations of core.SystemVariableService, with who may call each.
const router::GrpcMethods& Methods();

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace system_variable
