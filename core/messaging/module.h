// The messaging accounts as one entry of the start order ("消息账号"), before the users:
// the outside services over one HTTPS client that trusts `Messaging.CAFile` beside the
// system store, the company directories offered to the user module as
// `frame::ports::PhoneLookups`, and the routes of "/core/wechat" and "/core/sms".
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/messaging/handler.h"

namespace messaging {

const frame::RouteTable<handler::Messaging>& Routes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace messaging
