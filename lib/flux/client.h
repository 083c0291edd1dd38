// The Flux query client: a script posted to the server's query endpoint
// ("http://<host>:<port>/api/v2/query", Basic credentials), its annotated CSV answer read
// as it streams in.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/flux/query/result.h"
#include "lib/flux/settings.h"

namespace http_client {
class Client;
}

namespace flux {

// The request could not be sent or its answer not begun. The text never holds the
// credentials.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Client {
 public:
  // `timeout`: the limit of one whole exchange; zero for none.
  Client(settings::Flux config, std::chrono::milliseconds timeout);
  ~Client();

  // Sends the script and answers the reader over its answer. A transport failure before
  // the answer began throws Error("Influx 查询flux数据错误: ..."); a later break, and an
  // answer whose status is not 2xx (with the message of its body), end the reader with
  // that error (Err).
  query::QueryTableResult FluxQuery(const std::string& script) const;

 private:
  settings::Flux cfg_;
  std::string url_, authorization_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<http_client::Client> http_;
};

}  // namespace flux
