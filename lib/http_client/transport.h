// What the client's two transports share: plain "http://" requests go over the client's
// own connections (plain_transport), every other scheme over libcurl (curl_transport).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/http_client/client.h"

namespace http_client {

// Takes each piece of a streamed body; false ends the stream.
using OnData = std::function<bool(std::string_view)>;

std::string Lower(std::string_view text);

// A transport failure, its text naming the request.
Error Failure(Error::Kind kind, const std::string& what, const Request& request);

}  // namespace http_client
