#include <openssl/rand.h>

#include <cctype>

#include "lib/http/middleware.h"
#include "lib/log/logger.h"

namespace http {

namespace trace_detail {

std::string RandomHex(size_t bytes) {
  unsigned char buf[16];
  if (RAND_bytes(buf, static_cast<int>(bytes)) != 1) {
    for (size_t i = 0; i < bytes; ++i) buf[i] = static_cast<unsigned char>(std::rand());
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    out += kHex[buf[i] >> 4];
    out += kHex[buf[i] & 15];
  }
  return out;
}

bool IsLowerHex(std::string_view s) {
  for (char ch : s) {
    if (!std::isxdigit(static_cast<unsigned char>(ch)) || std::isupper(static_cast<unsigned char>(ch))) return false;
  }
  return s.find_first_not_of('0') != std::string_view::npos;
}

// The trace id of "00-<32 hex>-<16 hex>-<2 hex>", or empty text.
std::string TraceIDOf(std::string_view traceparent) {
  if (traceparent.size() < 55 || traceparent[2] != '-' || traceparent[35] != '-') return {};
  std::string_view id = traceparent.substr(3, 32);
  return IsLowerHex(id) ? std::string(id) : std::string();
}

}  // namespace trace_detail

HandlerFunc SpanMiddleware() {
  return [](Context& c) {
    std::string trace_id = trace_detail::TraceIDOf(c.GetHeader("traceparent"));
    if (trace_id.empty()) trace_id = trace_detail::RandomHex(16);
    c.Set(logger::kSpanKey, logger::SpanIDs{trace_id, trace_detail::RandomHex(8)});
    c.Set(logger::kTraceIDKey, trace_id);
    c.Next();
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
