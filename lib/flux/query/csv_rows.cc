#include "lib/flux/query/csv_rows.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/format/sprintf.h"

namespace flux::query {

size_t CsvRows::RowEnd(bool& quoted) {
  const char* data = buffer_.data();
  const size_t size = buffer_.size();
  size_t at = pos_ + scanned_;
  while (at < size) {
    const void* nl = std::memchr(data + at, '\n', size - at);
    const size_t stop = nl ? size_t(static_cast<const char*>(nl) - data) : size;
    for (const char* q = data + at; (q = static_cast<const char*>(std::memchr(q, '"', size_t(data + stop - q))));) {
      ++quotes_;
      ++q;
    }
    if (nl == nullptr) break;
    at = stop + 1;
    // A line end inside quotes belongs to the field.
    if (quotes_ % 2 == 0) {
      quoted = quotes_ != 0;
      return stop;
    }
  }
  scanned_ = size - pos_;
  if (!ended_) return std::string::npos;
  quoted = quotes_ != 0;
  return size;
}

size_t CsvRows::SplitWhole(std::vector<std::string_view>& fields) {
  const char* data = buffer_.data();
  const size_t size = buffer_.size();
  size_t field = pos_, at = pos_;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the commas, line ends and quotes of a block found by one
  // compare each, then taken in order.
  const __m128i comma = _mm_set1_epi8(','), line = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"');
  for (; at + 16 <= size; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    auto mask = unsigned(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, comma), _mm_cmpeq_epi8(block, line)), _mm_cmpeq_epi8(block, quote))));
    while (mask != 0) {
      const size_t i = at + size_t(__builtin_ctz(mask));
      mask &= mask - 1;
      const char ch = data[i];
      if (ch == '"') return std::string::npos;
      fields.emplace_back(data + field, i - field);
      if (ch == '\n') return i;
      field = i + 1;
    }
  }
#endif
  for (; at < size; ++at) {
    const char ch = data[at];
    if (ch != ',' && ch != '\n' && ch != '"') continue;
    if (ch == '"') return std::string::npos;
    fields.emplace_back(data + field, at - field);
    if (ch == '\n') return at;
    field = at + 1;
  }
  return std::string::npos;
}

bool CsvRows::Next(std::vector<std::string_view>& fields) {
  while (true) {
    fields.clear();
    if (scanned_ == 0) {
      const size_t end = SplitWhole(fields);
      if (end != std::string::npos) {
        ++line_;
        const char* begin = buffer_.data() + pos_;
        const char* stop = buffer_.data() + end;
        pos_ = end + 1;
        if (stop > begin && stop[-1] == '\r') {
          --stop;
          fields.back().remove_suffix(1);
        }
        if (stop == begin) continue;  // an empty line
        return true;
      }
      fields.clear();
    }
    bool quoted = false;
    size_t end = RowEnd(quoted);
    if (end == std::string::npos) {
      if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
      }
      if (buffer_.size() > kMaxRowBytes) {
        throw CsvError(format::Sprintf("record on line %d: longer than %d bytes", line_ + 1, kMaxRowBytes));
      }
      if (!body_.Read(buffer_)) ended_ = true;
      continue;
    }
    if (end == pos_ && pos_ >= buffer_.size()) return false;  // the stream's end
    ++line_;
    char* begin = buffer_.data() + pos_;
    char* stop = buffer_.data() + end;
    pos_ = end < buffer_.size() ? end + 1 : end;
    scanned_ = 0;
    quotes_ = 0;
    if (stop > begin && stop[-1] == '\r') --stop;
    if (stop == begin) continue;  // an empty line
    if (quoted) {
      SplitQuoted(begin, stop, fields);
    } else {
      SplitPlain(begin, stop, fields);
    }
    return true;
  }
}

void CsvRows::SplitPlain(char* begin, char* end, std::vector<std::string_view>& fields) {
  char* at = begin;
  while (true) {
    char* comma = static_cast<char*>(std::memchr(at, ',', size_t(end - at)));
    if (comma == nullptr) {
      fields.emplace_back(at, size_t(end - at));
      return;
    }
    fields.emplace_back(at, size_t(comma - at));
    at = comma + 1;
  }
}

// Quoted fields are unquoted in place: the text only shrinks.
void CsvRows::SplitQuoted(char* begin, char* end, std::vector<std::string_view>& fields) {
  char* at = begin;
  while (true) {
    if (at < end && *at == '"') {
      char* out = at;
      char* field = out;
      char* in = at + 1;
      while (true) {
        if (in >= end) {
          throw CsvError(format::Sprintf("parse error on line %d, column %d: extraneous or missing \" in quoted-field",
                                         line_, size_t(in - begin)));
        }
        if (*in == '"') {
          if (in + 1 < end && in[1] == '"') {
            *out++ = '"';
            in += 2;
            continue;
          }
          ++in;
          break;
        }
        *out++ = *in++;
      }
      fields.emplace_back(field, size_t(out - field));
      if (in == end) return;
      if (*in != ',') {
        throw CsvError(format::Sprintf("parse error on line %d, column %d: extraneous or missing \" in quoted-field",
                                       line_, size_t(in - begin) + 1));
      }
      at = in + 1;
      if (at == end) {
        fields.emplace_back();
        return;
      }
      continue;
    }
    char* comma = static_cast<char*>(std::memchr(at, ',', size_t(end - at)));
    char* stop = comma ? comma : end;
    if (std::memchr(at, '"', size_t(stop - at)) != nullptr) {
      throw CsvError(format::Sprintf("parse error on line %d, column %d: bare \" in non-quoted-field", line_,
                                     size_t(static_cast<char*>(std::memchr(at, '"', size_t(stop - at))) - begin) + 1));
    }
    fields.emplace_back(at, size_t(stop - at));
    if (comma == nullptr) return;
    at = comma + 1;
  }
}

}  // namespace flux::query
