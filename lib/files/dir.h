// File-system work beneath one folder: every path handed to a Dir is relative to it and is
// resolved by the kernel without leaving it (openat2 with RESOLVE_BENEATH: no "..", no
// absolute path and no symbolic link leads out). The last segment of a path is never
// followed when it is a link: it is examined, renamed or removed as the link itself.
// Failures throw std::system_error with the system's own text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// An open descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What a status query tells of one entry.
struct Info {
  bool dir = false;
  bool link = false;
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since the epoch
  mode_t mode = 0;    // permission bits
};

class Dir {
 public:
  // The folder at `path` (followed as given: the caller trusts it). With `make`, missing
  // folders on the way are made first (0755).
  static Dir At(const std::string& path, bool make = false);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // The entry at `rel`, or none when it is absent (a missing folder on the way included).
  std::optional<Info> Stat(std::string_view rel) const;
  // Opens `rel` with open(2) flags beneath the folder.
  Fd Open(std::string_view rel, int flags, mode_t mode = 0) const;
  // The folder at `rel` beneath this one ("" is this folder itself).
  Dir Sub(std::string_view rel) const;
  // Makes `rel` and its missing parents; an existing entry at `rel` is left as it is.
  void MakeDirs(std::string_view rel, mode_t mode = 0755) const;
  // Renames `from` to `to` beneath `target`; without `replace` an existing `to` fails
  // with EEXIST and nothing changes.
  void Rename(std::string_view from, const Dir& target, std::string_view to, bool replace) const;
  // Removes `rel` with everything below it.
  void RemoveAll(std::string_view rel) const;
  // The names in the folder `rel`, in byte order.
  std::vector<std::string> Names(std::string_view rel) const;

 private:
  Dir(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  Fd fd_;
};

// Where the bytes of an upload lie: `size` bytes at `offset` of an open file, or `bytes`
// in memory when `fd` is -1.
struct Source {
  int fd = -1;
  int64_t offset = 0;
  int64_t size = 0;
  std::string_view bytes;
};

// Writes the source to `out` at its current position: copy_file_range within one file
// system, else through a fixed buffer. Never holds the whole source.
void WriteSource(const Source& source, int out);
// Copies everything of `in` from its start to `out`.
void CopyAll(int in, int out);

// Throws the std::system_error of errno with `what` before the system's text.
[[noreturn]] void ThrowErrno(std::string_view what);

}  // namespace files
