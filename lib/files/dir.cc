#include "lib/files/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace files {

namespace {

constexpr uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

int OpenBeneath(int dirfd, std::string_view rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = kBeneath;
  const std::string path = rel.empty() ? std::string(".") : std::string(rel);
  for (;;) {
    long fd = syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

// The folder holding the last segment of `rel`, and that segment. A path without a last
// segment, or one ending in "." or "..", names no entry of its own.
std::pair<Fd, std::string> Parent(const Dir& dir, std::string_view rel) {
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  const size_t slash = rel.rfind('/');
  std::string leaf(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (leaf.empty() || leaf == "." || leaf == "..") {
    errno = EINVAL;
    ThrowErrno(std::string(rel));
  }
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  int fd = OpenBeneath(dir.fd(), folder, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) ThrowErrno(std::string(rel));
  return {Fd(fd), std::move(leaf)};
}

Info InfoOf(const struct stat& st) {
  Info info;
  info.dir = S_ISDIR(st.st_mode);
  info.link = S_ISLNK(st.st_mode);
  info.size = st.st_size;
  info.mtime = st.st_mtim.tv_sec;
  info.mode = st.st_mode & 07777;
  return info;
}

void RemoveEntry(int parent, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) ThrowErrno(shown);
  if (S_ISDIR(st.st_mode)) {
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) ThrowErrno(shown);
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
      close(fd);
      ThrowErrno(shown);
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    for (const std::string& n : names) {
      try {
        RemoveEntry(dirfd(d), n, shown + "/" + n);
      } catch (...) {
        closedir(d);
        throw;
      }
    }
    closedir(d);
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ThrowErrno(shown);
    return;
  }
  if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) ThrowErrno(shown);
}

}  // namespace

void ThrowErrno(std::string_view what) {
  throw std::system_error(errno, std::generic_category(), std::string(what));
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

Dir Dir::At(const std::string& path, bool make) {
  if (path.empty()) {
    errno = ENOENT;
    ThrowErrno(path);
  }
  if (make) {
    std::string made;
    size_t pos = 0;
    while (pos != std::string::npos) {
      pos = path.find('/', pos + 1);
      made = path.substr(0, pos);
      if (made.empty() || made == ".") continue;
      if (mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) ThrowErrno(made);
    }
  }
  int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowErrno(path);
  return Dir(path, Fd(fd));
}

std::optional<Info> Dir::Stat(std::string_view rel) const {
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  struct stat st {};
  if (rel.empty()) {
    if (fstat(fd(), &st) != 0) ThrowErrno(path_);
    return InfoOf(st);
  }
  const size_t slash = rel.rfind('/');
  const std::string leaf(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  int parent = OpenBeneath(fd(), slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash),
                           O_PATH | O_DIRECTORY, 0);
  if (parent < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    ThrowErrno(std::string(rel));
  }
  Fd owned(parent);
  if (leaf == "." || leaf == "..") {
    errno = EINVAL;
    ThrowErrno(std::string(rel));
  }
  if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno(std::string(rel));
  }
  return InfoOf(st);
}

Fd Dir::Open(std::string_view rel, int flags, mode_t mode) const {
  int fd = OpenBeneath(this->fd(), rel, flags, mode);
  if (fd < 0) ThrowErrno(std::string(rel));
  return Fd(fd);
}

Dir Dir::Sub(std::string_view rel) const {
  Fd fd = Open(rel, O_PATH | O_DIRECTORY);
  std::string joined = rel.empty() ? path_ : path_ + "/" + std::string(rel);
  return Dir(std::move(joined), std::move(fd));
}

void Dir::MakeDirs(std::string_view rel, mode_t mode) const {
  Fd cur(dup(fd()));
  if (!cur) ThrowErrno(path_);
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string seg(rel.substr(start, end - start));
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      errno = EINVAL;
      ThrowErrno(std::string(rel));
    }
    const bool last = start >= rel.size();
    if (mkdirat(cur.get(), seg.c_str(), mode) != 0 && errno != EEXIST) ThrowErrno(std::string(rel));
    int next = openat(cur.get(), seg.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // An existing entry at the end is left as it is.
      if (last && (errno == ENOTDIR || errno == ELOOP)) return;
      ThrowErrno(std::string(rel));
    }
    cur = Fd(next);
  }
}

void Dir::Rename(std::string_view from, const Dir& target, std::string_view to, bool replace) const {
  auto [from_dir, from_leaf] = Parent(*this, from);
  auto [to_dir, to_leaf] = Parent(target, to);
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (renameat2(from_dir.get(), from_leaf.c_str(), to_dir.get(), to_leaf.c_str(), flags) != 0) {
    ThrowErrno(std::string(from));
  }
}

void Dir::RemoveAll(std::string_view rel) const {
  auto [parent, leaf] = Parent(*this, rel);
  RemoveEntry(parent.get(), leaf, std::string(rel));
}

std::vector<std::string> Dir::Names(std::string_view rel) const {
  Fd fd = Open(rel, O_RDONLY | O_DIRECTORY);
  DIR* d = fdopendir(fd.get());
  if (d == nullptr) ThrowErrno(std::string(rel));
  fd.release();
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace files
