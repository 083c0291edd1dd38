// What a handler that accepted a websocket leaves on its answer for the server.
#pragma once

#include "lib/http/websocket.h"

namespace http {

struct UpgradePlan {
  WebSocketOptions options;
  ChannelOpened opened;
};

}  // namespace http
