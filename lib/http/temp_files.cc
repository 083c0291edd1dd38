/*
 * Creates temporary files for requests and keeps their paths in one process-wide set guarded by a
 * mutex. Removal goes through that set, either for one path or for all of them at once. Files left
 * by other processes are not in the set, so they are found by scanning the temporary folder and
 * reading the owner's pid from each name. The file descriptor stays with the caller; nothing here
 * closes it.
 */
#include "lib/http/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

namespace http {

namespace temp_files_detail {

constexpr std::string_view kKinds[] = {"core-body-", "core-upload-"};

struct Registry {
  std::mutex mu;
  std::set<std::string> paths;
};

Registry& Files() {
  static auto* r = new Registry;  // used by requests until the very end of the process
  return *r;
}

// The pid in "core-<kind>-<pid>-XXXXXX", or 0 when the name is not one of ours.
pid_t OwnerOf(std::string_view name) {
  for (std::string_view kind : kKinds) {
    if (name.substr(0, kind.size()) != kind) continue;
    std::string_view rest = name.substr(kind.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // The pid must be positive and followed by a dash: "core-body-4321-aB3xYz" gives 4321, while
    // "core-body-4321" gives 0.
    if (ec != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '-') return 0;
    return pid;
  }
  return 0;
}

// Signal 0 delivers nothing and only tests for existence. A failure such as EPERM still means that
// the process exists, so only ESRCH counts as gone.
bool Runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace temp_files_detail

TempFile CreateTempFile(std::string_view kind) {
  std::string name = "core-" + std::string(kind) + "-" + std::to_string(::getpid()) + "-XXXXXX";
  std::string pattern = (std::filesystem::temp_directory_path() / name).string();
  auto& files = temp_files_detail::Files();
  std::lock_guard lock(files.mu);  // registered before a stop can look
  // mkostemp replaces the X's in place, so `pattern` holds the real path afterwards. O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("temporary file for a request: " + std::string(std::strerror(errno)));
  files.paths.insert(pattern);
  return TempFile{fd, pattern};
}

void RemoveTempFile(const std::string& path) {
  if (path.empty()) return;
  auto& files = temp_files_detail::Files();
  std::lock_guard lock(files.mu);
  // Only a path still in the set is unlinked, so a second call, or one after RemoveAllTempFiles,
  // does nothing.
  if (files.paths.erase(path) > 0) ::unlink(path.c_str());
}

void RemoveAllTempFiles() {
  auto& files = temp_files_detail::Files();
  std::lock_guard lock(files.mu);
  for (const auto& p : files.paths) ::unlink(p.c_str());
  files.paths.clear();
}

size_t RemoveStaleTempFiles() {
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::temp_directory_path(ec), ec);
  size_t removed = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    pid_t owner = temp_files_detail::OwnerOf(it->path().filename().string());
    if (owner == 0 || owner == ::getpid() || temp_files_detail::Runs(owner)) continue;
    // A separate error code lets the scan go on after a file that cannot be removed; an error in
    // `ec` would end the loop.
    std::error_code rm;
    if (std::filesystem::remove(it->path(), rm)) ++removed;
  }
  return removed;
}

}  // namespace http
