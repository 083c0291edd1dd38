// The span of a served call: the trace id of an incoming "traceparent" value, else a new
// random one, with a new span id. Shared by the HTTP and gRPC servers until the tracing
// module replaces both.
#pragma once

#include <string_view>

#include "lib/log/logger.h"

namespace http {

logger::SpanIDs NewServerSpan(std::string_view traceparent);

}  // namespace http
