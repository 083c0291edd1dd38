// The "Range" field of a request for a static file: the input's first line is the file's
// size, the rest the field. Any field is read without a throw, and a range it grants lies
// inside the file and is not empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/static_files/logic.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  const std::string_view size_line = fuzz::NextLine(input);
  std::uint64_t file_size = 0;
  for (char ch : size_line.substr(0, 18)) {
    if (ch >= '0' && ch <= '9') file_size = file_size * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  using static_files::logic::ByteRange;
  const ByteRange r = static_files::logic::ParseRange(input, file_size);
  if (r.kind == ByteRange::kPart) {
    fuzz::Check(r.length > 0, "a range is not empty");
    fuzz::Check(r.offset < file_size && r.length <= file_size - r.offset, "a range lies inside the file");
  }
  if (file_size == 0) fuzz::Check(r.kind != ByteRange::kPart, "an empty file has no range");
  return 0;
}
