// In-site messages as one entry of the start order ("站内信", after the user reads): the
// store and the logic over the SQL client, the ten routes under "/core/message" and the
// MessageService provider; the logic is offered as `message::logic::Messages`.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/message/handler.h"
#include "core/router/grpc_methods.h"

namespace message {

const frame::RouteTable<handler::Message>& Routes();
// Its operations of core.MessageService, with who may call each.
const router::GrpcMethods& Methods();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace message
