// The server time: GET "/core/time", a bare JSON number (Unix milliseconds); GET
// "/core/time/ws", a websocket that gets the number in decimal digits at once and then
// every 10 seconds. Both public.
#pragma once

#include <memory>

#include "lib/http/handlers.h"
#include "lib/http/websocket.h"

namespace realtime::time {

class Ticker;

void AddTimeRoutes(http::RouterGroup& core, std::shared_ptr<Ticker> ticker, http::WebSocketOptions options);

}  // namespace realtime::time
