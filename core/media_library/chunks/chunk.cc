/*
 * Turns the text fields of an upload form into a Chunk and decides whether it can be used. Parsing
 * raises no error, so a form with any field at all yields a chunk, even a senseless one. Validate
 * must therefore run before the offsets and names are relied on, as WriteChunk does first.
 */
#include "core/media_library/chunks/chunk.h"

#include <cctype>
#include <charconv>

namespace media_library::chunks {

namespace {

int64_t ParseIn(std::string_view text, int base) {
  if (text.empty()) return 0;
  int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // check is what makes "12a" 0 rather than 12.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return out;
}

std::string First(const std::multimap<std::string, std::string, std::less<>>& values, std::string_view key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

int64_t ParseBased(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // from_chars takes a minus of its own, so without this "--5" would come out as 5.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return 0;
  }
  int base = 10;
  // A digit must follow the prefix: a bare "0x" falls to the octal branch, where "x" does not
  // parse, and gives 0.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
    base = 8;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    // "010" gives 8 and "08" gives 0, since 8 is no octal digit; a lone "0" stays decimal.
    base = 8;
    text.remove_prefix(1);
  }
  const int64_t value = ParseIn(text, base);
  return negative ? -value : value;
}

int64_t ParseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return ParseIn(text, 10);
}

std::optional<Chunk> ChunkFromValues(const std::multimap<std::string, std::string, std::less<>>& values) {
  if (values.empty()) return std::nullopt;
  Chunk c;
  c.file_hash = First(values, "fileHash");
  c.chunk_name = First(values, "chunkName");
  c.file_name = First(values, "fileName");
  c.chunk_num = ParseDecimal(First(values, "chunkNum"));
  c.index = ParseDecimal(First(values, "index"));
  c.start = ParseBased(First(values, "start"));
  c.end = ParseBased(First(values, "end"));
  c.total = ParseBased(First(values, "total"));
  return c;
}

bool Validate(const Chunk& c, int64_t max_total) {
  if (c.chunk_name.empty() || c.file_name.empty() || c.file_name == "." || c.file_name == "..") return false;
  for (unsigned char ch : c.file_name) {
    if (ch < 0x20 || ch == 0x7f || ch == '/' || ch == '\\') return false;
  }
  // This also forces chunk_num to be at least 1, so a form without chunkNum is refused here.
  if (c.index < 0 || c.index >= c.chunk_num) return false;
  // The chain keeps all three offsets non-negative, so end - start cannot overflow; end is
  // exclusive, and start == end is an empty chunk.
  if (c.start < 0 || c.start > c.end || c.end > c.total || c.total > max_total) return false;
  // Index 2 of "a.png" must be named "a.png_2".
  return c.chunk_name == c.file_name + "_" + std::to_string(c.index);
}

HashForm HashFormOf(std::string_view hash) {
  for (unsigned char ch : hash) {
    if (!std::isxdigit(ch)) return HashForm::kNone;
  }
  // An empty hash passes the loop above and ends in the default case.
  switch (hash.size()) {
    case 32:
      return HashForm::kMD5;
    case 40:
      return HashForm::kSHA1;
    case 64:
      return HashForm::kSHA256;
    default:
      return HashForm::kNone;
  }
}

json::object Chunk::ToJson() const {
  json::object o;
  o["id"] = id;
  o["fileHash"] = file_hash;
  o["chunkName"] = chunk_name;
  o["chunkNum"] = chunk_num;
  o["start"] = start;
  o["end"] = end;
  o["total"] = total;
  o["index"] = index;
  o["fileName"] = file_name;
  if (!status.empty()) o["status"] = status;
  if (!catalog.empty()) o["catalog"] = catalog;
  return o;
}

}  // namespace media_library::chunks
