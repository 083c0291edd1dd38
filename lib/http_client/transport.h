// What the client's two transports share: plain "http://" requests go over the client's
// own connections (plain_transport), every other scheme over libcurl (curl_transport).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/http_client/client.h"

namespace http_client {

// Takes each piece of a streamed body; false ends the stream.
using OnData = std::function<bool(std::string_view)>;

// One way of sending a request and reading its answer.
class Transport {
 public:
  virtual ~Transport() = default;
  // Hands the body to `on_data` when given, else keeps it in the answer.
  virtual Response Exchange(const Request& request, const OnData* on_data, const StopSignal* stop) = 0;
};

// Plain requests over the client's own HTTP/1.1 connections, kept open between requests in
// an idle pool per host and port. It spares the processes whose only outbound requests are
// plain ones (the etcd gateway at start-up) the load of libcurl and the libraries it brings.
std::unique_ptr<Transport> MakePlainTransport(const Options& options);
// Every other scheme, over libcurl.
std::unique_ptr<Transport> MakeCurlTransport(const Options& options);

std::string Lower(std::string_view text);

// A transport failure, its text naming the request.
Error Failure(Error::Kind kind, const std::string& what, const Request& request);

}  // namespace http_client
