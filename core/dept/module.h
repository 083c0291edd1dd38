// The departments domain as two modules of the start order.
//
// The store module ("部门存储"), after the SQL and Redis clients: offers the department
// store (`dept::store::Store`).
//
// The logic module ("部门"): the department logic over the store, offered as
// `dept::logic::DeptReads` (the data acquisition) and `dept::logic::Depts`; its routes
// under "/core/department" and its provider of core.DeptService.
#pragma once

#include <memory>

#include "core/dept/handler.h"
#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/router/grpc_methods.h"

namespace dept {

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

const frame::RouteTable<handler::Dept>& Routes();
// Its operations of core.DeptService, with who may call each.
const router::GrpcMethods& Methods();

}  // namespace dept
