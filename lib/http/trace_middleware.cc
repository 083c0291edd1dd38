#include <openssl/rand.h>

#include <cctype>
#include <cstdint>
#include <random>

#include "lib/http/middleware.h"
#include "lib/http/span.h"
#include "lib/log/logger.h"

namespace http {

namespace trace_detail {

// Ids need to be unique, not secret: a per-thread generator seeded from the system's
// random source.
std::string RandomHex(size_t bytes) {
  thread_local std::mt19937_64 gen = [] {
    uint64_t seed = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof(seed)) != 1) seed = std::random_device{}();
    return std::mt19937_64(seed);
  }();
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (size_t i = 0; i < bytes; i += 8) {
    uint64_t v = gen();
    for (size_t j = 0; j < 8 && i + j < bytes; ++j) {
      out += kHex[(v >> 4) & 15];
      out += kHex[v & 15];
      v >>= 8;
    }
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

logger::SpanIDs NewServerSpan(std::string_view traceparent) {
  std::string trace_id = trace_detail::TraceIDOf(traceparent);
  if (trace_id.empty()) trace_id = trace_detail::RandomHex(16);
  return logger::SpanIDs{trace_id, trace_detail::RandomHex(8)};
}

HandlerFunc SpanMiddleware() {
  return [](Context& c) {
    logger::SpanIDs span = NewServerSpan(c.GetHeader("traceparent"));
    c.Set(logger::kTraceIDKey, span.trace_id);
    c.Set(logger::kSpanKey, std::move(span));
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
