// The rotated files beside a log file: their names, their compression and their
// retention by count and age. Compression and retention run on a background thread so
// that the writer never waits for them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/log/time_text.h"

namespace logger {

class RotatedFiles {
 public:
  // `log_file` is the active file; rotated files are "<stem>-<stamp><ext>" beside it,
  // compressed to "<stem>-<stamp><ext>.gz". `max_count` 0 keeps any number,
  // `max_age_days` 0 keeps them whatever their age. Starts with a sweep, so files left
  // uncompressed by an earlier run are compressed too.
  RotatedFiles(const std::filesystem::path& log_file, uint64_t max_count, int64_t max_age_days);
  ~RotatedFiles();

  RotatedFiles(const RotatedFiles&) = delete;
  RotatedFiles& operator=(const RotatedFiles&) = delete;

  // A free name for a file rotated at `t`. Stamps only grow: a stamp at or before the
  // last one given, or one whose file exists (two rotations within one millisecond),
  // moves on by a millisecond. So no earlier file is overwritten, and the name of a file
  // removed by retention is never given again to a newer file, which would then pass
  // for the oldest.
  std::filesystem::path NameFor(Clock::time_point t);

  // The stamp of a rotated file's name (compressed or not), if it is one of ours.
  std::optional<Clock::time_point> StampOf(const std::string& file_name) const;

  // Schedules compression and retention after a rotation.
  void Rotated();

  // Finishes the scheduled work and stops the background thread.
  void Close();

 private:
  void Run();
  void Sweep();

  std::filesystem::path dir_;
  std::string stem_;
  std::string ext_;
  uint64_t max_count_;
  int64_t max_age_days_;
  std::optional<Clock::time_point> last_stamp_;  // guarded by the caller (one writer)

  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = true;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace logger
