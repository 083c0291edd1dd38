#include "lib/grpc/middleware.h"
#include "lib/http/span.h"
#include "platform/api/metadata.h"

namespace rpc {

UnaryMiddleware TracingMiddleware() {
  return [](UnaryCall& call, const UnaryHandler& next) {
    std::string traceparent;
    if (const auto* md = call.context.Get(platform::metadata::kIncomingKey)) {
      traceparent = platform::metadata::First(*md, "traceparent").value_or("");
    }
    logger::SpanIDs span = http::NewServerSpan(traceparent);
    call.context = call.context.With(logger::kTraceIDKey, span.trace_id).With(logger::kSpanKey, std::move(span));
    next(call);
  };
}

}  // namespace rpc
