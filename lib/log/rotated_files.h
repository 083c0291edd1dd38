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

  // A free name for a file rotated at `t`. A name already used (two rotations within one
  // millisecond) moves the stamp on by a millisecond, so no earlier file is overwritten.
  std::filesystem::path NameFor(Clock::time_point t) const;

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

  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = true;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace logger
