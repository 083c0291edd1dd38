/*
 * Makes random trace and span ids and converts them to and from the text of a "traceparent"
 * header. Ids are written and read as lowercase hex, and an all-zero id counts as invalid
 * throughout. Formatting writes version 00, whatever version a parsed header had.
 */
#include "lib/trace/ids.h"

#include <openssl/rand.h>

#include <random>

namespace trace {
namespace {

constexpr char kHex[] = "0123456789abcdef";

template <size_t N>
std::string HexOf(const std::array<uint8_t, N>& bytes) {
  std::string out(2 * N, '0');
  for (size_t i = 0; i < N; ++i) {
    // The high half comes first: byte 0xaf gives "af".
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

int LowerHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// False for a wrong length, a character that is not lowercase hex, or all-zero bytes; out may be
// partly written by then. For example, "4b" gives 4 << 4 | 11 = 75.
template <size_t N>
bool ParseHex(std::string_view text, std::array<uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  bool nonzero = false;
  for (size_t i = 0; i < N; ++i) {
    const int hi = LowerHexDigit(text[2 * i]), lo = LowerHexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
    nonzero = nonzero || out[i] != 0;
  }
  return nonzero;
}

template <size_t N>
bool IsZero(const std::array<uint8_t, N>& a) {
  for (uint8_t b : a) {
    if (b != 0) return false;
  }
  return true;
}

// Ids must be unique, not secret: a per-thread generator seeded from the system's random
// source.
template <size_t N>
std::array<uint8_t, N> RandomId() {
  // Seeded once per thread and id size, on first use; later draws need no lock.
  thread_local std::mt19937_64 gen = [] {
    uint64_t seed = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) seed = std::random_device{}();
    return std::mt19937_64(seed);
  }();
  std::array<uint8_t, N> id{};
  do {
    for (size_t i = 0; i < N; i += 8) {
      // One draw fills eight bytes, lowest first, so a 16-byte id takes two draws and an 8-byte id
      // one.
      uint64_t v = gen();
      for (size_t j = 0; j < 8 && i + j < N; ++j, v >>= 8) id[i + j] = static_cast<uint8_t>(v);
    }
  } while (IsZero(id));
  return id;
}

}  // namespace

std::string Hex(const TraceID& id) { return HexOf(id); }
std::string Hex(const SpanID& id) { return HexOf(id); }
TraceID NewTraceID() { return RandomId<16>(); }
SpanID NewSpanID() { return RandomId<8>(); }

bool SpanContext::Valid() const { return !IsZero(trace_id) && !IsZero(span_id); }

std::optional<SpanContext> ParseTraceparent(std::string_view h) {
  // The fields take 2 + 1 + 32 + 1 + 16 + 1 + 2 = 55 characters, with dashes at 2, 35 and 52. The
  // length is tested first, so these positions exist.
  if (h.size() < 55 || h[2] != '-' || h[35] != '-' || h[52] != '-') return std::nullopt;
  std::array<uint8_t, 1> version{}, flags{};
  if (LowerHexDigit(h[0]) < 0 || LowerHexDigit(h[1]) < 0 || h.substr(0, 2) == "ff") return std::nullopt;
  // The result is ignored because ParseHex returns false for version 00; the digits were checked
  // above.
  ParseHex(h.substr(0, 2), version);
  // Version 00 is exactly 55 characters; later versions may append fields after a "-".
  if (version[0] == 0 ? h.size() != 55 : h.size() > 55 && h[55] != '-') return std::nullopt;
  SpanContext c;
  if (!ParseHex(h.substr(3, 32), c.trace_id) || !ParseHex(h.substr(36, 16), c.span_id)) return std::nullopt;
  // Checked apart from ParseHex, whose false could also mean valid zero flags.
  if (LowerHexDigit(h[53]) < 0 || LowerHexDigit(h[54]) < 0) return std::nullopt;
  ParseHex(h.substr(53, 2), flags);  // all-zero flags are valid: "not sampled"
  c.flags = flags[0];
  c.remote = true;
  return c;
}

std::string FormatTraceparent(const SpanContext& c) {
  std::string flags = {kHex[c.flags >> 4], kHex[c.flags & 15]};
  // The context's own span id fills the parent field, as the receiver's span becomes its child.
  return "00-" + Hex(c.trace_id) + "-" + Hex(c.span_id) + "-" + flags;
}

}  // namespace trace
