// Request cookies and the "Set-Cookie" answer header. Values travel query-escaped, as the
// front end writes and reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http/handlers.h"

namespace http {

// The value of the named request cookie, unescaped; none when the request does not carry
// it (or carries it with a value that does not unescape).
std::optional<std::string> GetCookie(const Context& c, std::string_view name);

struct Cookie {
  std::string name;
  std::string value;     // escaped when written
  int64_t max_age = 0;   // seconds; 0 leaves "Max-Age" out, a negative value deletes it
  std::string path;      // "/" when empty
  std::string domain;
  bool secure = false;
  bool http_only = false;
};

// Adds one "Set-Cookie" header to the answer.
void SetCookie(Context& c, const Cookie& cookie);

}  // namespace http
