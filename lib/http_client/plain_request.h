// What a plain "http://" request sends: where its URL points and the head of the request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/http_client/client.h"

namespace http_client {

// A URL of the plain scheme; those with credentials in them are left to libcurl, which
// sends them.
bool IsPlainUrl(std::string_view url);

// Where a plain URL points.
struct Target {
  std::string host;  // an IPv6 address without its brackets
  std::uint16_t port = 80;
  std::string host_header;  // the authority as written
  std::string path;         // path and query; "/" when the URL has none

  std::string PoolKey() const;
};

// Throws Error (kOther) for a URL that names no host or port.
Target ParseTarget(const Request& request);

bool SendsBody(const Request& request);

// The request line and the headers, the caller's as given; the body follows as it is.
// Throws Error (kOther) when a control character would cut a line short.
std::string RequestHead(const Request& request, const Target& target);

}  // namespace http_client
