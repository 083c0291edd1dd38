#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/files/dir.h"

namespace files {

namespace {

constexpr size_t kBuffer = 1 << 20;

void WriteBytes(int out, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(out, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write");
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Copies `size` bytes of `in` from `offset` (or to its end when `size` is negative).
void CopyRange(int in, int64_t offset, int64_t size, int out) {
  loff_t at = offset;
  bool ranges = true;
  while (size != 0) {
    const size_t want = size < 0 ? (size_t{1} << 30) : static_cast<size_t>(std::min<int64_t>(size, int64_t{1} << 30));
    ssize_t n = -1;
    if (ranges) {
      n = copy_file_range(in, &at, out, nullptr, want, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
        ranges = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowErrno("copy");
    } else {
      static thread_local std::vector<char> buffer(kBuffer);
      n = pread(in, buffer.data(), std::min(want, kBuffer), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowErrno("read");
      WriteBytes(out, buffer.data(), static_cast<size_t>(n));
      at += n;
    }
    if (n == 0) {
      if (size < 0) return;
      errno = EIO;
      ThrowErrno("short read");
    }
    if (size > 0) size -= n;
  }
}

}  // namespace

void WriteSource(const Source& source, int out) {
  if (source.fd < 0) return WriteBytes(out, source.bytes.data(), source.bytes.size());
  CopyRange(source.fd, source.offset, source.size, out);
}

void CopyAll(int in, int out) { CopyRange(in, 0, -1, out); }

}  // namespace files
