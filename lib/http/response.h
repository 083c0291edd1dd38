// The answer a handler chain builds; the server writes it once the chain has run.
#pragma once

#include <string>

#include "lib/http/headers.h"

namespace http {

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is the content of this file (static files), streamed by the server.
  std::string file_path;
  // Set by the first write; later filters see that an answer exists.
  bool written = false;
};

}  // namespace http
