// Plain "http://" requests over the client's own HTTP/1.1 connections, kept open between
// requests in an idle pool per host and port. It spares the processes whose only outbound
// requests are plain ones (the etcd gateway at start-up) the load of libcurl and the
// libraries it brings.
#pragma once

#include <memory>
#include <string_view>

#include "lib/http_client/client.h"
#include "lib/http_client/transport.h"

namespace http_client {

class PlainTransport {
 public:
  explicit PlainTransport(const Options& options);
  ~PlainTransport();
  PlainTransport(const PlainTransport&) = delete;
  PlainTransport& operator=(const PlainTransport&) = delete;

  // Whether the URL is one this transport serves.
  static bool Handles(std::string_view url);

  // Hands the body to `on_data` when given, else keeps it in the answer.
  Response Exchange(const Request& request, const OnData* on_data, const StopSignal* stop);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
  Options options_;
};

}  // namespace http_client
