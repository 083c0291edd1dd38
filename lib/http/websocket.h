// The websocket upgrade as a route kind: RouterGroup::Upgrade registers a GET route whose
// chain runs like any other (caller kind, filters) and whose handler ends with
// AcceptWebSocket. A request that is no websocket handshake is answered 400 before the
// handler, one whose "Origin" names another host than its "Host" 403. Once the chain has
// run, the server takes the connection out of its keep-alive loop, completes the handshake
// (no compression, no subprotocols) and hands the channel to the open callback.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "lib/http/handlers.h"
#include "lib/http/push_channel.h"

namespace http {

class Context;
class Request;

struct WebSocketOptions {
  size_t max_message = size_t{1} << 20;  // incoming messages beyond it close with 1009
  std::chrono::seconds ping_interval{30};
  // A peer that sent nothing, pongs included, for this long is closed.
  std::chrono::seconds silence_limit{75};
  // The send queue's bounds: a value that finds it full pushes out the oldest values.
  size_t queue_messages = 2500;
  size_t queue_bytes = size_t{16} << 20;
  // A value that waited this long in the queue is stale: it is dropped, not sent.
  std::chrono::milliseconds max_value_age{3000};
  // A peer that takes nothing of a write for this long is cut off.
  std::chrono::seconds stall_limit{75};
};

using ChannelOpened = std::function<void(std::shared_ptr<PushChannel>)>;

// Ends the chain with the upgrade: the handshake is completed after the chain, and
// `opened` runs on the channel's strand before anything is read.
void AcceptWebSocket(Context& c, WebSocketOptions options, ChannelOpened opened);

// The request asks for a websocket: GET with "Upgrade: websocket", "Connection: upgrade"
// and a "Sec-WebSocket-Key".
bool IsWebSocketHandshake(const Request& r);
// No "Origin", or one whose host and port equal "Host", letter case ignored.
bool OriginAllowed(const Request& r);

// The step RouterGroup::Upgrade puts before a route's handler.
void UpgradeCheck(Context& c);

}  // namespace http
