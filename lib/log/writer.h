// Destinations of finished record lines. Each writer serialises its lines, so records
// written from many threads never interleave.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

namespace logger {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes one whole line; throws when the line cannot be written.
  virtual void Write(std::string_view line) = 0;
};

// Standard output or standard error (or any open stream), flushed after every line.
std::shared_ptr<Writer> NewStreamWriter(std::FILE* stream);

}  // namespace logger
