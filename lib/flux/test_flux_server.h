// A loopback Flux endpoint for tests: POST "/api/v2/query" answered by a script of the
// test, every request recorded (method, target, headers, body).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/http_client/test_server.h"

namespace flux_test {

struct Received {
  std::string method, target, accept, content_type, authorization, body;
};

// Answers one request: the exchange writes status and body (or a chunked stream).
using Answer = std::function<void(const Received&, http_client_test::Exchange&)>;

class FluxServer {
 public:
  explicit FluxServer(Answer answer)
      : answer_(std::move(answer)),
        server_([this](const http_client_test::bhttp::request<http_client_test::bhttp::string_body>& req,
                       http_client_test::Exchange& ex) {
          Received r{std::string(req.method_string()), std::string(req.target()), std::string(req["Accept"]),
                     std::string(req["Content-type"]), std::string(req["Authorization"]), req.body()};
          {
            std::lock_guard lock(mutex_);
            received_.push_back(r);
          }
          answer_(r, ex);
        }) {}

  int port() const { return server_.port(); }
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  http_client_test::LoopbackServer server_;
};

// An annotated CSV answer: 200 with the text.
inline void CsvAnswer(http_client_test::Exchange& ex, const std::string& csv) {
  ex.Answer(200, csv, "Content-Type: text/csv; charset=utf-8\r\n");
}

}  // namespace flux_test
