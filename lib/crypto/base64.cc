#include "lib/crypto/base64.h"

#include <array>

#include "lib/format/sprintf.h"

namespace crypto {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> MakeDecodeTable(std::string_view alphabet) {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto kDecode = MakeDecodeTable(kAlphabet);
constexpr auto kUrlDecode = MakeDecodeTable(kUrlAlphabet);

// Adds one decoded sextet; a full quantum of four becomes three bytes.
void AddSextet(int8_t v, uint32_t& quantum, int& filled, std::string& out) {
  quantum = quantum << 6 | static_cast<uint32_t>(v);
  if (++filled == 4) {
    out.push_back(static_cast<char>(quantum >> 16));
    out.push_back(static_cast<char>(quantum >> 8));
    out.push_back(static_cast<char>(quantum));
    quantum = 0;
    filled = 0;
  }
}

[[noreturn]] void IllegalAt(size_t offset) {
  throw Base64Error(format::Sprintf("illegal base64 data at input byte %d", offset));
}

}  // namespace

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quantum = 0;
  int filled = 0;   // sextets in the current quantum
  int padding = 0;  // "=" seen in the current quantum
  bool ended = false;
  size_t quantum_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (ended) IllegalAt(i);
    if (filled + padding == 0) quantum_start = i;
    if (c == '=') {
      // Padding fills the last one or two places of a quantum.
      if (filled < 2) IllegalAt(i);
      ++padding;
      if (filled + padding == 4) ended = true;
      continue;
    }
    if (padding > 0) IllegalAt(i);
    const int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) IllegalAt(i);
    AddSextet(v, quantum, filled, out);
  }
  if (filled + padding != 0 && !ended) IllegalAt(quantum_start);
  if (ended) {
    quantum <<= 6 * padding;
    out.push_back(static_cast<char>(quantum >> 16));
    if (filled == 3) out.push_back(static_cast<char>(quantum >> 8));
  }
  return out;
}

namespace {

std::string Encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t q = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[q >> shift & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t q = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) q |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(alphabet[q >> 18 & 63]);
    out.push_back(alphabet[q >> 12 & 63]);
    if (rest == 2) out.push_back(alphabet[q >> 6 & 63]);
    if (pad) out.append(rest == 2 ? "=" : "==");
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) { return Encode(bytes, kAlphabet, true); }

std::string Base64UrlEncode(std::string_view bytes) { return Encode(bytes, kUrlAlphabet, false); }

std::string Base64UrlDecode(std::string_view text) {
  // A lone sextet cannot hold a byte.
  if (text.size() % 4 == 1) IllegalAt(text.size() - 1);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t whole = text.size() / 4 * 4;
  const int rest = static_cast<int>(text.size() - whole);
  std::string out(whole / 4 * 3 + (rest == 0 ? 0 : rest - 1), '\0');
  char* o = out.data();
  // Four characters give three bytes; a character outside the alphabet makes a sextet
  // negative, which the OR of the four shows at once.
  for (size_t i = 0; i < whole; i += 4) {
    const int8_t a = kUrlDecode[in[i]], b = kUrlDecode[in[i + 1]], c = kUrlDecode[in[i + 2]],
                 d = kUrlDecode[in[i + 3]];
    if ((a | b | c | d) < 0) {
      for (size_t k = i;; ++k) {
        if (kUrlDecode[in[k]] < 0) IllegalAt(k);
      }
    }
    const uint32_t quantum = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    *o++ = static_cast<char>(quantum >> 16);
    *o++ = static_cast<char>(quantum >> 8);
    *o++ = static_cast<char>(quantum);
  }
  if (rest > 0) {
    uint32_t quantum = 0;
    for (size_t i = whole; i < text.size(); ++i) {
      const int8_t v = kUrlDecode[in[i]];
      if (v < 0) IllegalAt(i);
      quantum = quantum << 6 | static_cast<uint32_t>(v);
    }
    // The bits past the last whole byte must be zero, so that each byte string has
    // exactly one text (a signature cannot be altered in its unused bits).
    const int spare = rest * 6 % 8;
    if ((quantum & ((1u << spare) - 1)) != 0) IllegalAt(text.size() - 1);
    quantum >>= spare;
    for (int k = rest - 2; k >= 0; --k) *o++ = static_cast<char>(quantum >> (8 * k));
  }
  return out;
}

}  // namespace crypto
