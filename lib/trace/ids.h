// Trace and span ids of the W3C trace context, and the "traceparent" header that carries
// them between services: "00-<32 hex trace id>-<16 hex parent span id>-<2 hex flags>".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trace {

using TraceID = std::array<uint8_t, 16>;
using SpanID = std::array<uint8_t, 8>;

// Lowercase hex.
std::string Hex(const TraceID& id);
std::string Hex(const SpanID& id);

// Random ids, never all zero.
TraceID NewTraceID();
SpanID NewSpanID();

struct SpanContext {
  TraceID trace_id{};
  SpanID span_id{};
  uint8_t flags = 1;  // sampled
  bool remote = false;

  bool Valid() const;
};

// The parent of an incoming "traceparent", marked remote; nullopt for a missing or
// malformed header (wrong length or separators, upper-case or non-hex digits, all-zero
// ids, version "ff", or extra text after a version-00 header).
std::optional<SpanContext> ParseTraceparent(std::string_view header);
std::string FormatTraceparent(const SpanContext& c);

}  // namespace trace
