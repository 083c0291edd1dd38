// Requests over libcurl: the schemes other than plain "http://".
#pragma once

#include <memory>

#include "lib/http_client/client.h"
#include "lib/http_client/transport.h"

namespace http_client {

class CurlTransport {
 public:
  explicit CurlTransport(const Options& options);
  ~CurlTransport();
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // Hands the body to `on_data` when given, else keeps it in the answer.
  Response Exchange(const Request& request, const OnData* on_data, const StopSignal* stop);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
  Options options_;
};

}  // namespace http_client
