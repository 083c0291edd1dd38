// One chunk of a chunked upload as the client sends it, read from the form's text fields,
// and its checks. Numbers are read as the front end writes them; a number that does not
// parse counts as 0.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace media_library::chunks {

struct Chunk {
  std::string id;
  std::string file_hash;
  std::string chunk_name;
  int64_t chunk_num = 0;
  int64_t start = 0;
  int64_t end = 0;
  int64_t total = 0;
  int64_t index = 0;
  std::string file_name;
  std::string status;
  std::string catalog;

  // The form of the prepare answer (empty status and catalog left out).
  json::object ToJson() const;
};

// A 64-bit integer in decimal or with a base prefix ("0x", "0o", "0b", a leading "0" for
// octal); anything else, or a value out of range, is 0.
int64_t ParseBased(std::string_view text);
// A decimal integer; anything else is 0.
int64_t ParseDecimal(std::string_view text);

// The chunk of the form's text fields (the first value of each); none without any field.
std::optional<Chunk> ChunkFromValues(const std::multimap<std::string, std::string, std::less<>>& values);

// The chunk on its own: a name of the file's name, "_" and the index; 0 <= index <
// chunkNum; 0 <= start <= end <= total <= max_total; the file name one plain segment.
bool Validate(const Chunk& chunk, int64_t max_total);

// The digest whose hexadecimal form the hash is, by its length: MD5 (32 digits), SHA-1 (40)
// or SHA-256 (64); none for any other hash, which no upload takes.
enum class HashForm { kNone, kMD5, kSHA1, kSHA256 };
HashForm HashFormOf(std::string_view hash);

}  // namespace media_library::chunks
