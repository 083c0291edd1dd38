// A log file that is set aside and started afresh when it would grow past a size
// limit. Rotated files are compressed with gzip in the background and kept by count
// and age (see RotatedFiles).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "lib/log/rotated_files.h"
#include "lib/log/writer.h"

namespace logger {

struct RotatingFileOptions {
  std::string path;
  int64_t max_bytes = int64_t{100} << 20;
  uint64_t max_count = 0;    // rotated files kept; 0 keeps all
  int64_t max_age_days = 0;  // rotated files older than this are removed; 0 keeps them
};

class RotatingFile : public Writer {
 public:
  // Opens (appends to) the file, creating its folder; throws when that fails.
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile() override;

  // Rotates first when the line would take the file past the limit. A line longer than
  // the limit by itself is refused with an error and nothing is written.
  void Write(std::string_view line) override;

  // Closes the file and waits for the pending compression and retention.
  void Close();

 private:
  void Open();
  void Rotate();

  RotatingFileOptions options_;
  std::mutex mu_;
  int fd_ = -1;
  int64_t size_ = 0;
  RotatedFiles rotated_;
};

std::shared_ptr<RotatingFile> NewRotatingFile(RotatingFileOptions options);

}  // namespace logger
