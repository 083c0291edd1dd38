// The chunk fields of a chunked upload and the entry names of an uploaded archive, as
// clients send them: the input's first line chooses which. A chunk's fields (one
// "name=value" a line) are read without a throw, and a chunk the check takes lies inside
// its file, is one of its chunks and names one plain file; an entry name is refused or
// becomes a clean relative path that climbs nowhere.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/media_library/archives/archives.h"
#include "core/media_library/chunks/chunk.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"
#include "lib/errors/response_error.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

namespace {

void Chunk(std::string_view input) {
  std::multimap<std::string, std::string, std::less<>> values;
  while (!input.empty()) {
    const std::string_view line = fuzz::NextLine(input);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    values.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  const auto chunk = media_library::chunks::ChunkFromValues(values);
  if (!chunk) {
    fuzz::Check(values.empty(), "a chunk from any field");
    return;
  }
  constexpr int64_t kMax = int64_t{64} << 30;
  if (!media_library::chunks::Validate(*chunk, kMax)) return;
  fuzz::Check(chunk->index >= 0 && chunk->index < chunk->chunk_num, "index within the count");
  fuzz::Check(chunk->start >= 0 && chunk->start <= chunk->end && chunk->end <= chunk->total && chunk->total <= kMax,
              "range within the file");
  fuzz::Check(chunk->chunk_name == chunk->file_name + "_" + std::to_string(chunk->index), "name of its index");
  fuzz::Check(chunk->file_name.find('/') == std::string::npos && chunk->file_name != ".." && chunk->file_name != ".",
              "one plain file name");
}

void EntryName(std::string_view name) {
  std::string path;
  try {
    path = media_library::archives::EntryPath(name, 1024);
  } catch (const errors::ResponseError&) {
    return;
  }
  fuzz::Check(!path.empty() && path.front() != '/', "relative");
  fuzz::Check(path.find('\\') == std::string::npos, "no backslash");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view seg = std::string_view(path).substr(start, end - start);
    fuzz::Check(!seg.empty() && seg != "." && seg != "..", "plain segments", path);
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  const std::string_view kind = fuzz::NextLine(input);
  if (kind == "name") {
    EntryName(input);
  } else {
    Chunk(input);
  }
  return 0;
}
