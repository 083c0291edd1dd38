// Bytes in, bytes out over the server's own connection code: the request path can be
// driven without a listener or a network (tests, the fuzz target), and a test can send
// what no HTTP client would.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/http/server.h"

namespace http {

// A stream socket connected to 127.0.0.1:port, or -1.
int DialLoopback(int port);

// Sends `request` on a connected stream socket, then ends the sending side, and returns
// what arrives until the peer closes or `limit` passes. Reads while it writes, so a peer
// that answers early cannot stall it; a peer that stops reading ends the sending.
std::string ExchangeBytes(int fd, std::string_view request, std::chrono::milliseconds limit);

// The same over a socketpair whose other end `server` serves as a connection (Adopt).
std::string ExchangeWithSession(Server& server, std::string_view request,
                                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace http
