#include "lib/zip/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zipio {

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The folder below `base` named by the segments, each made (`mode`) when missing and none
// followed when it is a symbolic link.
Fd OpenFolders(int base, const std::vector<std::string>& segments, size_t count, mode_t mode) {
  Fd current(::dup(base));
  if (current.get() < 0) Fail("dup");
  for (size_t i = 0; i < count; ++i) {
    const std::string& s = segments[i];
    int fd = ::openat(current.get(), s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(current.get(), s.c_str(), mode) != 0 && errno != EEXIST) Fail("mkdir " + s);
      ::fchmodat(current.get(), s.c_str(), mode, 0);
      fd = ::openat(current.get(), s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) Fail("folder " + s);
    current = Fd(fd);
  }
  return current;
}

// Whether the segments name a place a file may be moved to: every folder on the way is a
// folder (not a link) or missing, and the last is missing or a file.
bool FreeForFile(int base, const std::vector<std::string>& segments) {
  Fd current(::dup(base));
  for (size_t i = 0; i < segments.size(); ++i) {
    struct stat st;
    if (::fstatat(current.get(), segments[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (i + 1 == segments.size()) return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
    if (!S_ISDIR(st.st_mode)) return false;
    current = Fd(::openat(current.get(), segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current.get() < 0) return false;
  }
  return false;
}

void MakeFolders(const std::string& path, mode_t mode) {
  std::error_code ec;
  std::filesystem::path made;
  for (const auto& part : std::filesystem::path(path)) {
    made /= part;
    if (::mkdir(made.c_str(), mode) != 0 && errno != EEXIST) Fail("mkdir " + made.string());
  }
}

// The staging folder: made private by mkdtemp, removed with what it holds when done.
class Staging {
 public:
  explicit Staging(const std::filesystem::path& target) {
    std::string name = (target.parent_path() / ("." + target.filename().string() + ".unpack-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) Fail("staging folder");
    path_ = name;
    fd_ = Fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd_.get() < 0) Fail("staging folder");
  }
  ~Staging() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  int fd() const { return fd_.get(); }

 private:
  std::filesystem::path path_;
  Fd fd_;
};

}  // namespace

std::optional<std::string> UnpackInto(Package& package, const std::string& target, std::string_view held,
                                      Modes modes) {
  std::filesystem::path place = std::filesystem::path(target).lexically_normal();
  if (place.has_filename() == false) place = place.parent_path();
  MakeFolders(place.string(), modes.folder);
  Staging staging(place);

  std::optional<std::string> kept;
  for (const Entry& e : package.entries()) {
    const std::vector<std::string> segments = Segments(e.name);
    if (e.folder) {
      OpenFolders(staging.fd(), segments, segments.size(), modes.folder);
      continue;
    }
    if (!held.empty() && e.name == held) {
      kept.emplace();
      package.Read(e, [&](std::string_view piece) { kept->append(piece); });
      continue;
    }
    const Fd parent = OpenFolders(staging.fd(), segments, segments.size() - 1, modes.folder);
    const Fd file(::openat(parent.get(), segments.back().c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modes.file));
    if (file.get() < 0) Fail("file " + e.name);
    ::fchmod(file.get(), modes.file);
    package.Read(e, [&](std::string_view piece) {
      while (!piece.empty()) {
        const ssize_t n = ::write(file.get(), piece.data(), piece.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          Fail("write " + e.name);
        }
        piece.remove_prefix(static_cast<size_t>(n));
      }
    });
  }

  // Everything is unpacked and verified: the moves, after a look that every place is free.
  const Fd root(::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) Fail("target folder");
  for (const Entry& e : package.entries()) {
    if (e.folder || (!held.empty() && e.name == held)) continue;
    if (!FreeForFile(root.get(), Segments(e.name))) {
      throw Refused("[" + e.name + "] its place in the target is a folder or passes through a link");
    }
  }
  for (const Entry& e : package.entries()) {
    const std::vector<std::string> segments = Segments(e.name);
    if (e.folder) {
      OpenFolders(root.get(), segments, segments.size(), modes.folder);
      continue;
    }
    if (!held.empty() && e.name == held) continue;
    const Fd from = OpenFolders(staging.fd(), segments, segments.size() - 1, modes.folder);
    const Fd to = OpenFolders(root.get(), segments, segments.size() - 1, modes.folder);
    if (::renameat(from.get(), segments.back().c_str(), to.get(), segments.back().c_str()) != 0) {
      Fail("move " + e.name);
    }
  }
  return kept;
}

}  // namespace zipio
