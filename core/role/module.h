// The roles domain as two modules of the start order.
//
// The store module ("角色存储"), after the SQL and Redis clients: offers the role store
// (`role::store::Store`).
//
// The logic module ("角色"), after the message queue: the role logic over the store and
// the operation-log writer, offered as `role::logic::Role` (the administrator check),
// `role::logic::RoleEdits` (the model writes), `role::logic::RoleReads` (the data
// acquisition) and `role::logic::Roles`; its routes under "/core/role" and its provider of
// core.RoleService.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/role/handler.h"
#include "core/router/grpc_methods.h"

namespace role {

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

const frame::RouteTable<handler::Role>& Routes();
// Its operations of core.RoleService, with who may call each.
const router::GrpcMethods& Methods();

}  // namespace role
