/*
 * Registers a plain request and a websocket that both answer from NowMilli. The websocket route
 * only hands its channel to the shared ticker, which does the sending.
 */
#include "core/realtime/time/time_routes.h"

#include <chrono>
#include <string>

#include "core/frame/module/route_table.h"
#include "core/realtime/time/ticker.h"
#include "lib/http/context.h"
#include "lib/http/engine.h"
#include "lib/http/helpers.h"

namespace realtime::time {

void AddTimeRoutes(http::RouterGroup& core, std::shared_ptr<Ticker> ticker, http::WebSocketOptions options) {
  frame::AddRoute(core, "GET", "/time", frame::Access::kPublic, [](http::Context& c) {
    http::ResJSONText(c, 200, std::to_string(NowMilli()));
  });
  core.Upgrade("/time/ws", frame::Declared(frame::Access::kPublic, [ticker, options](http::Context& c) {
    http::AcceptWebSocket(c, options, [ticker](std::shared_ptr<http::PushChannel> ch) {
      // Whatever the client sends is ignored.
      ch->OnMessage([](std::string_view) {});
      // The text function runs at each send, so every frame has the time of that moment.
      ticker->Add(ch, std::chrono::seconds(10), [] { return std::to_string(NowMilli()); });
    });
  }));
}

}  // namespace realtime::time
