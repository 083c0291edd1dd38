// The server side of one upgraded connection over Beast's websocket stream, on the
// connection's strand. Only lib/http's connection code includes this header.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "lib/http/push_channel.h"

namespace http {

class Request;
struct UpgradePlan;

// Completes the handshake of `request` on `socket` and serves the channel; the returned
// channel is kept alive by its own operations until it ends.
std::shared_ptr<PushChannel> StartWebSocket(boost::asio::ip::tcp::socket socket, Request request, UpgradePlan plan);

}  // namespace http
