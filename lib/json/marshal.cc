#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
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
// The finished text is copied out once, with its exact size; a text too large for the
// scratch area to keep is handed out as it lies, without that copy.
class Out {
 public:
  Out() : buf_(Claim()) {}
  ~Out() {
    if (&buf_ != &own_) {
      // A very large document does not keep its room for the rest of the thread's life.
      if (buf_.data.size() > kKeep) buf_ = Buffer{};
      ScratchBusy() = false;
    }
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  char* Ensure(size_t k) {
    if (n_ + k > buf_.data.size()) [[unlikely]]
      Grow(k);
    return buf_.data.data() + n_;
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
  std::string_view Text() const { return {buf_.data.data(), n_}; }
  // The text as a string of its own; the writer is empty after it.
  std::string Take() {
    if (n_ <= kKeep) return std::string(Text());
    std::string text = std::move(buf_.data);
    text.resize(n_);
    buf_ = Buffer{};
    n_ = 0;
    return text;
  }

 private:
  struct Buffer {
    std::string data;  // its size is the room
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
    buf_.data.resize(std::max({buf_.data.size() * 2, n_ + k, size_t{4096}}));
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
#ifdef __SSE2__
// The care mask of the left < 16 bytes at s, bits from left on clear. The bytes are read
// with loads that stay inside the text (two overlapping halves side by side), never
// through a padded copy on the stack: a wide load of bytes just stored narrowly stalls.
inline int CareMaskShort(const uint8_t* s, size_t left) {
  if (left >= 8) {
    uint64_t lo, hi;
    std::memcpy(&lo, s, 8);
    std::memcpy(&hi, s + left - 8, 8);
    int m = CareMask16(_mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo)));
    return (m & 0xFF) | ((m >> 8) << (left - 8));
  }
  if (left >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, s, 4);
    std::memcpy(&hi, s + left - 4, 4);
    int m = CareMask16(_mm_cvtsi64_si128(static_cast<int64_t>((uint64_t{hi} << 32) | lo)));
    return (m & 0xF) | (((m >> 4) & 0xF) << (left - 4));
  }
  if (left == 0) return 0;
  uint32_t w = s[0] | (uint32_t{s[left / 2]} << (8 * (left / 2))) | (uint32_t{s[left - 1]} << (8 * (left - 1)));
  return CareMask16(_mm_cvtsi32_si128(static_cast<int>(w))) & ((1 << left) - 1);
}
#endif

// Writes the bytes from i up to end escaped at p, which has room for 6 bytes per input
// byte and 16 more. A multi-byte sequence that starts before end is written whole, so i
// may stop a few bytes past end.
[[gnu::always_inline]] inline char* EscapeBlock(char* p, const uint8_t* s, size_t& i, size_t end, size_t size) {
  while (i < end) {
#ifdef __SSE2__
    {
      // Copy the run of bytes that need no escape at once, up to the first that does.
      size_t left = end - i;
      int mask;
      if (left >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        mask = CareMask16(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);  // the room allows 16
        if (mask == 0) {
          p += 16;
          i += 16;
          continue;
        }
      } else {
        mask = CareMaskShort(s + i, left) | (1 << left);  // stop at end
        CopySmall(reinterpret_cast<uint8_t*>(p), s + i, left);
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
      // Text outside ASCII comes in runs (a name in Chinese): stay here for the whole run.
      do {
        c = s[i];
        size_t n = ValidSequence(s, i, size);
        if (n == 0) {
          p = PutUnicodeEscape(p, 0xFFFD);
          ++i;
        } else if (n == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8) {
          // U+2028 and U+2029 end lines in script text.
          p = PutUnicodeEscape(p, 0x2028 | (s[i + 2] & 1));
          i += 3;
        } else {
          if (i + 4 <= size) {
            std::memcpy(p, s + i, 4);  // the room allows 4
          } else {
            for (size_t k = 0; k < n; ++k) p[k] = static_cast<char>(s[i + k]);
          }
          p += n;
          i += n;
        }
      } while (i < end && s[i] >= 0x80);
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
  // Room for the whole text at once, so that a long one is not copied by each doubling.
  out.Ensure(size + kBlock * 6 + 64);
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

// The first 8 bytes of a key as a big-endian number (zero-padded), so that most key
// comparisons are one integer compare.
// Short keys are read with overlapping loads inside the key, not through a copy on the
// stack, which would stall the load that follows the narrow stores.
inline uint64_t KeyPrefix(std::string_view key) {
  const auto* s = reinterpret_cast<const uint8_t*>(key.data());
  const size_t n = key.size();
  uint64_t word;  // little-endian: byte k of the key in bits 8k
  if (n >= 8) {
    std::memcpy(&word, s, 8);
  } else if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, s, 4);
    std::memcpy(&hi, s + n - 4, 4);
    word = lo | (uint64_t{hi} << (8 * (n - 4)));
  } else if (n > 0) {
    word = s[0] | (uint64_t{s[n / 2]} << (8 * (n / 2))) | (uint64_t{s[n - 1]} << (8 * (n - 1)));
  } else {
    word = 0;
  }
  return __builtin_bswap64(word);
}

// A member to sort, with the prefix of its key.
struct SortEntry {
  uint64_t prefix;
  const boost::json::key_value_pair* kv;
};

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

// Documents repeat the shapes of their objects: every record of a kind has the same keys
// in the same insertion order. The writer keeps, per thread and per member count, the
// order it sorted last, and reuses it when that order sorts the object at hand, which a
// pass of predictable compares confirms. Anything else is sorted afresh.
class SortedOrder {
 public:
  static constexpr size_t kMaxMembers = 64;

  // Fills members (room for kMaxMembers) with the object's members in key order.
  static void Of(const object& obj, SortEntry* members) {
    const size_t n = obj.size();
    const boost::json::key_value_pair* first = obj.begin();
    uint8_t* order = Last()[n].data();
    for (size_t k = 0; k < n; ++k) {
      const auto* kv = first + order[k];
      members[k] = {KeyPrefix(kv->key()), kv};
    }
    size_t k = 1;
    while (k < n && EntryLess(members[k - 1], members[k])) ++k;
    if (k >= n) return;
    SortMembers(members, n);
    for (k = 0; k < n; ++k) order[k] = static_cast<uint8_t>(members[k].kv - first);
  }

 private:
  using Orders = std::array<std::array<uint8_t, kMaxMembers>, kMaxMembers + 1>;
  static Orders& Last() {
    thread_local Orders orders = [] {
      Orders o;
      for (auto& order : o) {
        for (size_t k = 0; k < kMaxMembers; ++k) order[k] = static_cast<uint8_t>(k);
      }
      return o;
    }();
    return orders;
  }
};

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
    // Small objects are the rule: sort on the stack, fall back to the heap.
    SortEntry inline_buf[SortedOrder::kMaxMembers];
    std::vector<SortEntry> heap;
    SortEntry* members = inline_buf;
    const size_t n = obj.size();
    if (n <= SortedOrder::kMaxMembers) {
      SortedOrder::Of(obj, members);
    } else {
      heap.reserve(n);
      for (const auto& kv : obj) heap.push_back({KeyPrefix(kv.key()), &kv});
      SortMembers(heap.data(), n);
      members = heap.data();
    }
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

namespace {

// A document's text, as one of the forms below writes it.
template <bool kSorted, class Doc>
void WriteDocument(detail::Out& o, const Doc& doc) {
  if constexpr (std::is_same_v<Doc, object>) {
    detail::WriteObject<kSorted>(o, doc);
  } else {
    detail::Write<kSorted>(o, doc);
  }
}

template <bool kSorted, class Doc>
std::string Text(const Doc& doc) {
  detail::Out o;
  WriteDocument<kSorted>(o, doc);
  return o.Take();
}

template <bool kSorted, class Doc>
void AppendText(std::string& out, const Doc& doc) {
  detail::Out o;
  WriteDocument<kSorted>(o, doc);
  out.append(o.Text());
}

}  // namespace

void AppendMarshal(std::string& out, const value& v) { AppendText<true>(out, v); }
void AppendMarshal(std::string& out, const object& o) { AppendText<true>(out, o); }
void AppendMarshalOrdered(std::string& out, const value& v) { AppendText<false>(out, v); }
std::string Marshal(const value& v) { return Text<true>(v); }
std::string Marshal(const object& o) { return Text<true>(o); }
std::string MarshalOrdered(const value& v) { return Text<false>(v); }

void AppendMarshalWith(std::string& out, const object& doc, std::span<const WrittenMember> written) {
  struct Member {
    std::string_view key;
    const value* own;          // the document's member, or
    const std::string* text;   // one written beforehand
  };
  std::vector<Member> members;
  members.reserve(doc.size() + written.size());
  for (const WrittenMember& w : written) members.push_back({w.key, nullptr, w.text});
  for (const auto& kv : doc) {
    const std::string_view key = kv.key();
    if (std::none_of(written.begin(), written.end(), [&](const WrittenMember& w) { return w.key == key; })) {
      members.push_back({key, &kv.value(), nullptr});
    }
  }
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  out.push_back('{');
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) out.push_back(',');
    AppendQuoted(out, members[i].key);
    out.push_back(':');
    if (members[i].text != nullptr) {
      out += *members[i].text;
    } else {
      AppendMarshal(out, *members[i].own);
    }
  }
  out.push_back('}');
}

}  // namespace json
