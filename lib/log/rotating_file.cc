/*
 * Appends lines to one file and, when the next line would take it past the byte limit, renames it
 * aside and opens a fresh one under the same path. Write holds mu_ over the size check, the
 * rotation and the whole write, so Rotate and Open count on the lock being held, or on the
 * constructor being the sole user. fd_ is -1 while no file is open, and size_ follows the bytes in
 * the open one.
 */
#include "lib/log/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "lib/format/sprintf.h"

namespace logger {
namespace {

std::filesystem::path PreparedPath(const std::string& path) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) throw std::runtime_error(format::Sprintf("日志目录[%s]创建失败: %s", p.parent_path().string(), ec.message()));
  }
  return p;
}

}  // namespace

// PreparedPath runs inside the initialiser list, so the folder exists before the first background
// sweep lists it.
RotatingFile::RotatingFile(RotatingFileOptions options)
    : options_(std::move(options)),
      rotated_(PreparedPath(options_.path), options_.max_count, options_.max_age_days) {
  // A limit of zero or less becomes 100 MiB, 104857600 bytes.
  if (options_.max_bytes <= 0) options_.max_bytes = int64_t{100} << 20;
  Open();
}

RotatingFile::~RotatingFile() { Close(); }

void RotatingFile::Open() {
  fd_ = ::open(options_.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error(format::Sprintf("日志文件[%s]打开失败: %s", options_.path, std::strerror(errno)));
  struct stat st {};
  // Bytes already in the file count towards the limit.
  size_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
}

void RotatingFile::Rotate() {
  std::error_code ec;
  // NameFor can throw, so it is asked while the old file is still open and usable.
  auto target = rotated_.NameFor(Clock::now());
  ::close(fd_);
  fd_ = -1;
  std::filesystem::rename(options_.path, target, ec);
  Open();
  if (ec) {
    // The record is still written, into the over-full file, rather than lost.
    std::fprintf(stderr, "%s 日志文件[%s]轮转失败: %s\n", PlainDateTime(Clock::now()).c_str(), options_.path.c_str(),
                 ec.message().c_str());
    return;
  }
  rotated_.Rotated();
}

void RotatingFile::Write(std::string_view line) {
  int64_t n = static_cast<int64_t>(line.size());
  if (n > options_.max_bytes) {
    throw std::runtime_error(format::Sprintf("日志记录长度%d超过文件上限%d字节", n, options_.max_bytes));
  }
  std::lock_guard lock(mu_);
  if (fd_ < 0) throw std::runtime_error(format::Sprintf("日志文件[%s]已关闭", options_.path));
  // An empty file is not rotated. With a limit of 100 and 80 bytes written, a line of 40 rotates,
  // while one of 20 just fits.
  if (size_ > 0 && size_ + n > options_.max_bytes) Rotate();
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // A write may take only part of the line, so the loop goes on with the rest.
    ssize_t w = ::write(fd_, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(format::Sprintf("日志文件[%s]写入失败: %s", options_.path, std::strerror(errno)));
    }
    p += w;
    left -= static_cast<size_t>(w);
    size_ += w;
  }
}

void RotatingFile::Close() {
  {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Called after mu_ is released, so a late Write fails at once instead of waiting for the
  // compression.
  rotated_.Close();
}

std::shared_ptr<RotatingFile> NewRotatingFile(RotatingFileOptions options) {
  return std::make_shared<RotatingFile>(std::move(options));
}

}  // namespace logger
