#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "lib/json/json.h"
#include "lib/json/number.h"

namespace json {
namespace detail {

// The output buffer of the writers: a per-thread scratch area that grows in large steps
// and is written through a raw pointer, so that the writers check room once per token.
// The finished text is copied out once, with its exact size.
class Out {
 public:
  Out() : buf_(Claim()) {}
  ~Out() {
    if (&buf_ != &own_) {
      // A very large document does not keep its room for the rest of the thread's life.
      if (buf_.size > kKeep) buf_ = Buffer{};
      ScratchBusy() = false;
    }
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  char* Ensure(size_t k) {
    if (n_ + k > buf_.size) [[unlikely]]
      Grow(k);
    return buf_.data.get() + n_;
  }
  void Put(char c) {
    *Ensure(1) = c;
    ++n_;
  }
  void Put(std::string_view text) {
    std::memcpy(Ensure(text.size()), text.data(), text.size());
    n_ += text.size();
  }
  void Advance(size_t k) { n_ += k; }
  std::string_view Text() const { return {buf_.data.get(), n_}; }

 private:
  struct Buffer {
    std::unique_ptr<char[]> data;
    size_t size = 0;
  };
  static constexpr size_t kKeep = 1 << 20;

  static Buffer& Scratch() {
    thread_local Buffer buffer;
    return buffer;
  }
  static bool& ScratchBusy() {
    thread_local bool busy = false;
    return busy;
  }
  // The thread's scratch area, or a buffer of this writer's own when it is in use.
  Buffer& Claim() {
    if (ScratchBusy()) return own_;
    ScratchBusy() = true;
    return Scratch();
  }

  [[gnu::noinline]] void Grow(size_t k) {
    size_t size = std::max({buf_.size * 2, n_ + k, size_t{4096}});
    std::unique_ptr<char[]> data(new char[size]);
    if (n_) std::memcpy(data.get(), buf_.data.get(), n_);
    buf_.data = std::move(data);
    buf_.size = size;
  }

  Buffer own_;
  Buffer& buf_;
  size_t n_ = 0;
};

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

#ifdef __SSE2__
// Bit k set when byte k of the 16 needs attention: a control byte, a byte of a
// multi-byte sequence, or one of " \\ < > &.
inline int CareMask16(__m128i v) {
  // Signed compare: bytes of 0x80 and above are negative, so this also catches them.
  __m128i care = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  care = _mm_or_si128(care, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  care = _mm_or_si128(care, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  care = _mm_or_si128(care, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  care = _mm_or_si128(care, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  care = _mm_or_si128(care, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  return _mm_movemask_epi8(care);
}
#endif

// memcpy of fewer than 16 bytes with fixed-size moves (overlapping where needed).
inline void CopySmall(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

char* PutUnicodeEscape(char* p, uint32_t code) {
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(code >> 12) & 0xF];
  p[3] = kHex[(code >> 8) & 0xF];
  p[4] = kHex[(code >> 4) & 0xF];
  p[5] = kHex[code & 0xF];
  return p + 6;
}

// Length of the valid UTF-8 sequence at s[i] (which is >= 0x80), or 0 when invalid:
// overlong forms, surrogates and code points above U+10FFFF are invalid.
inline size_t ValidSequence(const uint8_t* s, size_t i, size_t size) {
  auto byte = [&](size_t k) -> uint8_t { return i + k < size ? s[i + k] : 0; };
  auto cont = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  uint8_t b0 = s[i];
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

// Writes the bytes from i up to end escaped at p, which has room for 6 bytes per input
// byte and 16 more. A multi-byte sequence that starts before end is written whole, so i
// may stop a few bytes past end.
[[gnu::always_inline]] inline char* EscapeBlock(char* p, const uint8_t* s, size_t& i, size_t end, size_t size) {
  while (i < end) {
#ifdef __SSE2__
    {
      // Copy 16 bytes at once (the room allows it) and keep those before the first byte
      // that needs attention. A short tail is read through a padded copy.
      size_t left = end - i;
      __m128i v;
      int mask;
      if (left >= 16) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        mask = CareMask16(v);
      } else {
        alignas(16) uint8_t tail[16] = {};
        CopySmall(tail, s + i, left);
        v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        mask = CareMask16(v) & ((1 << left) - 1);
        if (mask == 0) mask = 1 << left;  // stop at end
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      if (mask == 0) {
        p += 16;
        i += 16;
        continue;
      }
      int k = __builtin_ctz(mask);
      p += k;
      i += k;
      if (i >= end) break;
    }
#endif
    uint8_t c = s[i];
    uint8_t kind = kByteClass[c];
    if (kind == 0) {
      *p++ = static_cast<char>(c);
      ++i;
      continue;
    }
    if (kind == 2) {
      size_t n = ValidSequence(s, i, size);
      if (n == 0) {
        p = PutUnicodeEscape(p, 0xFFFD);
        ++i;
      } else if (n == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8) {
        // U+2028 and U+2029 end lines in script text.
        p = PutUnicodeEscape(p, 0x2028 | (s[i + 2] & 1));
        i += 3;
      } else {
        for (size_t k = 0; k < n; ++k) *p++ = static_cast<char>(s[i + k]);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': *p++ = '\\'; *p++ = '"'; break;
      case '\\': *p++ = '\\'; *p++ = '\\'; break;
      case '\n': *p++ = '\\'; *p++ = 'n'; break;
      case '\r': *p++ = '\\'; *p++ = 'r'; break;
      case '\t': *p++ = '\\'; *p++ = 't'; break;
      case '\b': *p++ = '\\'; *p++ = 'b'; break;
      case '\f': *p++ = '\\'; *p++ = 'f'; break;
      default: p = PutUnicodeEscape(p, c);
    }
    ++i;
  }
  return p;
}

// Writes text as a JSON string, followed by suffix when it is not 0 (the ':' after a key).
void PutQuoted(Out& out, std::string_view text, char suffix = 0) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  constexpr size_t kBlock = 4096;  // bounds the room asked for at once
  if (size <= kBlock) {
    char* start = out.Ensure(size * 6 + 32);
    char* p = start;
    *p++ = '"';
    size_t i = 0;
    p = EscapeBlock(p, s, i, size, size);
    *p++ = '"';
    if (suffix) *p++ = suffix;
    out.Advance(p - start);
    return;
  }
  out.Put('"');
  size_t i = 0;
  while (i < size) {
    size_t end = std::min(size, i + kBlock);
    char* start = out.Ensure((end - i) * 6 + 32);
    char* p = EscapeBlock(start, s, i, end, size);
    out.Advance(p - start);
  }
  out.Put('"');
  if (suffix) out.Put(suffix);
}

template <class Int>
void PutInteger(Out& out, Int v) {
  char* p = out.Ensure(24);
  out.Advance(std::to_chars(p, p + 24, v).ptr - p);
}

// A member to sort, with the first 8 bytes of its key as a big-endian number so that
// most comparisons are one integer compare.
struct SortEntry {
  uint64_t prefix;
  const boost::json::key_value_pair* kv;
};

inline SortEntry MakeSortEntry(const boost::json::key_value_pair& kv) {
  std::string_view key = kv.key();
  uint8_t bytes[8] = {};
  std::memcpy(bytes, key.data(), std::min<size_t>(8, key.size()));
  uint64_t prefix = 0;
  for (uint8_t b : bytes) prefix = (prefix << 8) | b;
  return {prefix, &kv};
}

// Byte order of keys (a shorter key first when it is a prefix of the other).
inline bool EntryLess(const SortEntry& a, const SortEntry& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return a.kv->key() < b.kv->key();  // char_traits compare is unsigned, byte by byte
}

void SortMembers(SortEntry* m, size_t n) {
  if (n > 64) {
    std::sort(m, m + n, EntryLess);
    return;
  }
  for (size_t i = 1; i < n; ++i) {
    SortEntry item = m[i];
    size_t j = i;
    for (; j > 0 && EntryLess(item, m[j - 1]); --j) m[j] = m[j - 1];
    m[j] = item;
  }
}

template <bool kSorted>
void Write(Out& out, const value& v);

template <bool kSorted>
void WriteMember(Out& out, const boost::json::key_value_pair& kv) {
  PutQuoted(out, kv.key(), ':');
  Write<kSorted>(out, kv.value());
}

template <bool kSorted>
void WriteObject(Out& out, const object& obj) {
  out.Put('{');
  if constexpr (kSorted) {
    // Small objects are the rule: sort pointers on the stack, fall back to the heap.
    constexpr size_t kInline = 64;
    SortEntry inline_buf[kInline];
    std::vector<SortEntry> heap;
    SortEntry* members = inline_buf;
    if (obj.size() > kInline) {
      heap.resize(obj.size());
      members = heap.data();
    }
    size_t n = 0;
    for (const auto& kv : obj) members[n++] = MakeSortEntry(kv);
    SortMembers(members, n);
    for (size_t k = 0; k < n; ++k) {
      if (k) out.Put(',');
      WriteMember<kSorted>(out, *members[k].kv);
    }
  } else {
    bool first = true;
    for (const auto& kv : obj) {
      if (!first) out.Put(',');
      first = false;
      WriteMember<kSorted>(out, kv);
    }
  }
  out.Put('}');
}

template <bool kSorted>
void Write(Out& out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out.Put("null"); return;
    case boost::json::kind::bool_: out.Put(v.get_bool() ? std::string_view("true") : "false"); return;
    case boost::json::kind::int64: PutInteger(out, v.get_int64()); return;
    case boost::json::kind::uint64: PutInteger(out, v.get_uint64()); return;
    case boost::json::kind::double_: {
      char* p = out.Ensure(kMaxDoubleLength);
      out.Advance(WriteDouble(p, v.get_double()) - p);
      return;
    }
    case boost::json::kind::string: PutQuoted(out, v.get_string()); return;
    case boost::json::kind::array: {
      out.Put('[');
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out.Put(',');
        first = false;
        Write<kSorted>(out, item);
      }
      out.Put(']');
      return;
    }
    case boost::json::kind::object: WriteObject<kSorted>(out, v.get_object()); return;
  }
}

}  // namespace detail

void AppendQuoted(std::string& out, std::string_view s) {
  detail::Out o;
  detail::PutQuoted(o, s);
  out.append(o.Text());
}

void AppendMarshal(std::string& out, const value& v) {
  detail::Out o;
  detail::Write<true>(o, v);
  out.append(o.Text());
}

void AppendMarshalOrdered(std::string& out, const value& v) {
  detail::Out o;
  detail::Write<false>(o, v);
  out.append(o.Text());
}

std::string Marshal(const value& v) {
  detail::Out o;
  detail::Write<true>(o, v);
  return std::string(o.Text());
}

std::string MarshalOrdered(const value& v) {
  detail::Out o;
  detail::Write<false>(o, v);
  return std::string(o.Text());
}

}  // namespace json
