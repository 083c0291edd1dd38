// The answer a handler chain builds; the server writes it once the chain has run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/http/headers.h"

namespace http {

class StreamBody;
struct UpgradePlan;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is the content of this file (static files), streamed by the server.
  std::string file_path;
  // With `file_path`: when file_length is not negative, only that many bytes from
  // file_offset are sent (a byte range); the caller has checked they lie in the file.
  std::uint64_t file_offset = 0;
  std::int64_t file_length = -1;
  // When set, the body is produced piece by piece while it is sent (lib/http/stream.h).
  std::shared_ptr<StreamBody> stream;
  // When set, the connection becomes a websocket once the chain has run (lib/http/websocket.h).
  std::shared_ptr<UpgradePlan> upgrade;
  // Set by the first write; later filters see that an answer exists.
  bool written = false;
};

}  // namespace http
