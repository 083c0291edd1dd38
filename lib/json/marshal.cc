#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "lib/json/json.h"
#include "lib/json/number.h"

namespace json {
namespace detail {

// 0: copy as is; 1: needs an escape; 2: first byte of a multi-byte sequence.
constexpr std::array<uint8_t, 256> MakeByteClass() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = MakeByteClass();

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t code) {
  char e[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF],
               kHex[code & 0xF]};
  out.append(e, 6);
}

// Length of the valid UTF-8 sequence at s[i] (which is >= 0x80), or 0 when invalid:
// overlong forms, surrogates and code points above U+10FFFF are invalid.
size_t ValidSequence(std::string_view s, size_t i) {
  auto byte = [&](size_t k) -> uint8_t { return i + k < s.size() ? static_cast<uint8_t>(s[i + k]) : 0; };
  auto cont = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  uint8_t b0 = byte(0);
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(byte(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    uint8_t b1 = byte(1);
    uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
    return (b1 >= lo && b1 <= hi && cont(byte(2))) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    uint8_t b1 = byte(1);
    uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return (b1 >= lo && b1 <= hi && cont(byte(2)) && cont(byte(3))) ? 4 : 0;
  }
  return 0;
}

void AppendEscaped(std::string& out, std::string_view s) {
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    uint8_t kind = kByteClass[c];
    if (kind == 0) {
      ++i;
      continue;
    }
    if (kind == 2) {
      size_t n = ValidSequence(s, i);
      if (n == 3 && c == 0xE2 && static_cast<uint8_t>(s[i + 1]) == 0x80 &&
          (static_cast<uint8_t>(s[i + 2]) & 0xFE) == 0xA8) {
        // U+2028 and U+2029 end lines in script text.
        out.append(s.data() + start, i - start);
        AppendUnicodeEscape(out, 0x2028 | (static_cast<uint8_t>(s[i + 2]) & 1));
        i += 3;
        start = i;
      } else if (n == 0) {
        out.append(s.data() + start, i - start);
        out += "\\ufffd";
        ++i;
        start = i;
      } else {
        i += n;
      }
      continue;
    }
    out.append(s.data() + start, i - start);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: AppendUnicodeEscape(out, c);
    }
    ++i;
    start = i;
  }
  out.append(s.data() + start, s.size() - start);
}

template <class Int>
void AppendInteger(std::string& out, Int v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

template <bool kSorted>
void Write(std::string& out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64: AppendInteger(out, v.get_int64()); return;
    case boost::json::kind::uint64: AppendInteger(out, v.get_uint64()); return;
    case boost::json::kind::double_: AppendDouble(out, v.get_double()); return;
    case boost::json::kind::string: AppendQuoted(out, v.get_string()); return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ',';
        first = false;
        Write<kSorted>(out, item);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      const object& obj = v.get_object();
      out += '{';
      auto member = [&](const boost::json::key_value_pair& kv, bool first) {
        if (!first) out += ',';
        AppendQuoted(out, kv.key());
        out += ':';
        Write<kSorted>(out, kv.value());
      };
      if constexpr (kSorted) {
        // Small objects are the rule: sort pointers on the stack, fall back to the heap.
        constexpr size_t kInline = 32;
        const boost::json::key_value_pair* inline_buf[kInline];
        std::vector<const boost::json::key_value_pair*> heap;
        const boost::json::key_value_pair** members = inline_buf;
        if (obj.size() > kInline) {
          heap.resize(obj.size());
          members = heap.data();
        }
        size_t n = 0;
        for (const auto& kv : obj) members[n++] = &kv;
        std::sort(members, members + n,
                  [](const auto* a, const auto* b) { return a->key() < b->key(); });
        for (size_t k = 0; k < n; ++k) member(*members[k], k == 0);
      } else {
        bool first = true;
        for (const auto& kv : obj) {
          member(kv, first);
          first = false;
        }
      }
      out += '}';
      return;
    }
  }
}

}  // namespace detail

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  detail::AppendEscaped(out, s);
  out += '"';
}

void AppendMarshal(std::string& out, const value& v) { detail::Write<true>(out, v); }
void AppendMarshalOrdered(std::string& out, const value& v) { detail::Write<false>(out, v); }

std::string Marshal(const value& v) {
  std::string out;
  out.reserve(256);
  AppendMarshal(out, v);
  return out;
}

std::string MarshalOrdered(const value& v) {
  std::string out;
  out.reserve(256);
  AppendMarshalOrdered(out, v);
  return out;
}

}  // namespace json
