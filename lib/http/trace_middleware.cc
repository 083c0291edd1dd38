#include <string>

#include "lib/http/context.h"
#include "lib/http/middleware.h"
#include "lib/http/redact.h"
#include "lib/log/logger.h"
#include "lib/trace/ids.h"
#include "lib/trace/provider.h"

namespace http {
namespace {

// "user_agent.original" and "http.request.header.content-type", as the tracing schema
// names them.
std::string HeaderAttribute(std::string_view name) {
  if (name == "user-agent") return "user_agent.original";
  return "http.request.header." + std::string(name);
}

// The server span's attributes, as the HTTP conventions of the tracing schema name them.
void SetRequestAttributes(trace::Span& span, const Context& c) {
  const Request& r = c.request();
  span.SetAttribute("http.request.method", r.method);
  span.SetAttribute("url.scheme", "http");
  span.SetAttribute("url.path", r.path);
  // Queries carry tokens and app secrets: their values are masked, and of the headers only
  // the fixed list is recorded.
  if (!r.raw_query.empty()) span.SetAttribute("url.query", RedactQuery(r.raw_query));
  for (const std::string_view name : RecordedHeaders()) {
    if (const std::string value = r.Header(name); !value.empty()) span.SetAttribute(HeaderAttribute(name), value);
  }
  span.SetAttribute("client.address", c.ClientIP());
  span.SetAttribute("network.protocol.version", r.version == 10 ? "1.0" : "1.1");
}

}  // namespace

HandlerFunc SpanMiddleware() {
  return [](Context& c) {
    const auto parent = trace::ParseTraceparent(c.GetHeader("traceparent"));
    const std::unique_ptr<trace::Span> span =
        trace::StartSpan("HTTP " + c.Method(), trace::SpanKind::kServer, parent, "core/http");
    SetRequestAttributes(*span, c);
    const trace::SpanContext& ids = span->Context();
    const std::string trace_id = trace::Hex(ids.trace_id);
    c.Set(logger::kSpanKey, logger::SpanIDs{trace_id, trace::Hex(ids.span_id)});
    c.Set(logger::kTraceIDKey, trace_id);
    c.Next();
    // The route is known once the chain has run; a request no route serves keeps the
    // method name.
    if (!c.FullPath().empty()) {
      span->SetName(c.FullPath());
      span->SetAttribute("http.route", c.FullPath());
    }
    const int status = c.response().status;
    span->SetAttribute("http.response.status_code", status);
    if (status >= 500) span->SetStatus(trace::StatusCode::kError);
    span->End();
  };
}

HandlerFunc TraceMiddleware(std::vector<SkipperFunc> skippers) {
  return [skippers = std::move(skippers)](Context& c) {
    if (!SkipHandler(c, skippers)) {
      const logger::SpanIDs* span = c.Get(logger::kSpanKey);
      c.Header("X-Trace-Id", span != nullptr ? span->trace_id : std::string());
    }
    c.Next();
  };
}

}  // namespace http
