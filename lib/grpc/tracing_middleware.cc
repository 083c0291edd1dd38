/*
 * Wraps each unary call in a server span whose parent comes from the incoming traceparent
 * metadata. The span's IDs go into the call's context before the rest of the chain runs, so that
 * logging further in can use them. The method name is recorded on entry and the status code on
 * exit, whether the chain returns or throws.
 */
#include <exception>
#include <string>
#include <string_view>

#include "lib/grpc/middleware.h"
#include "lib/grpc/status.h"
#include "lib/log/logger.h"
#include "lib/trace/ids.h"
#include "lib/trace/provider.h"
#include "lib/grpc/metadata.h"

namespace rpc {
namespace {

// "/shop.Orders/Get" as the rpc conventions of the tracing schema name it: the span
// "shop.Orders/Get", service "shop.Orders", method "Get".
struct MethodName {
  // Views into the text given to SplitMethod, which has to outlive them.
  std::string_view full, service, method;
};

MethodName SplitMethod(std::string_view full_method) {
  std::string_view name = full_method;
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  const size_t slash = name.find('/');
  // Without a second slash there is no service: "/Get" gives "Get" as both span name and method.
  if (slash == std::string_view::npos) return {name, {}, name};
  return {name, name.substr(0, slash), name.substr(slash + 1)};
}

void SetCallAttributes(trace::Span& span, const MethodName& name) {
  span.SetAttribute("rpc.system", "grpc");
  if (!name.service.empty()) span.SetAttribute("rpc.service", name.service);
  span.SetAttribute("rpc.method", name.method);
}

}  // namespace

UnaryMiddleware TracingMiddleware() {
  return [](UnaryCall& call, const UnaryHandler& next) {
    std::string traceparent;
    if (const auto* md = call.context.Get(rpc::metadata::kIncomingKey)) {
      traceparent = rpc::metadata::First(*md, "traceparent").value_or("");
    }
    const MethodName name = SplitMethod(call.method);
    const std::unique_ptr<trace::Span> span = trace::StartSpan(
        std::string(name.full), trace::SpanKind::kServer, trace::ParseTraceparent(traceparent), "core/grpc");
    SetCallAttributes(*span, name);
    const trace::SpanContext& ids = span->Context();
    const std::string trace_id = trace::Hex(ids.trace_id);
    // Has to happen before next, which passes this same call to the later filters and the
    // operation.
    call.context = call.context.With(logger::kTraceIDKey, trace_id)
                       .With(logger::kSpanKey, logger::SpanIDs{trace_id, trace::Hex(ids.span_id)});
    try {
      next(call);
    } catch (...) {
      // The status the caller receives; the error answer has already turned the
      // operation's own failures into replies.
      const FailureStatus failed = StatusOf(std::current_exception());
      span->SetAttribute("rpc.grpc.status_code", json::value(failed.code));
      span->SetStatus(trace::StatusCode::kError, failed.message);
      // Rethrown unchanged: the span only observes the failure, and the server still has to answer
      // it.
      throw;
    }
    // Reached only when next returned normally; 0 is gRPC's OK.
    span->SetAttribute("rpc.grpc.status_code", json::value(0));
  };
}

}  // namespace rpc
