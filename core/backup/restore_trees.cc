#include "core/backup/restore_trees.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/backup/module_file.h"
#include "core/backup/tree_copy.h"

namespace backup::logic {

namespace fs = std::filesystem;

namespace {

// Beside the target, hidden, named by the job: ".<name>.<what>-<job>".
fs::path Beside(const std::string& target, const char* what, const std::string& job) {
  const fs::path t = fs::path(target).lexically_normal();
  return t.parent_path() / ("." + t.filename().string() + "." + what + "-" + job);
}

fs::path Staged(const std::string& target, const std::string& job) { return Beside(target, "restore", job); }
// The staging of a target that the restore removes.
fs::path Gone(const std::string& target, const std::string& job) { return Beside(target, "remove", job); }
fs::path Aside(const std::string& target, const std::string& job) { return Beside(target, "old", job); }

bool Exists(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

}  // namespace

void StageTree(const std::string& source, const std::string& target, bool file, const std::string& job) {
  DropStaged(target, job);
  const fs::path parent = fs::path(target).lexically_normal().parent_path();
  try {
    if (!parent.empty()) fs::create_directories(parent);
    if (source.empty()) {
      WritePrivateFile(Gone(target, job).string(), "");
    } else if (file) {
      fs::copy_file(source, Staged(target, job));
    } else {
      const TreeCopy copied = CopyTree(source, Staged(target, job).string());
      if (copied.failed > 0) throw std::runtime_error("复制失败: " + copied.first_failure);
    }
  } catch (...) {
    DropStaged(target, job);
    throw;
  }
}

void SwapStaged(const std::string& target, const std::string& job) {
  const fs::path staged = Staged(target, job), gone = Gone(target, job), aside = Aside(target, job);
  if (Exists(staged) || Exists(gone)) {
    // A target already aside (a crash after the first rename) stays there.
    if (Exists(target) && !Exists(aside)) fs::rename(target, aside);
    if (Exists(staged)) {
      // A target that came back in between would make the rename fail: it goes aside too.
      if (Exists(target)) fs::remove_all(target);
      fs::rename(staged, target);
    } else {
      if (Exists(target)) fs::remove_all(target);
      fs::remove(gone);
    }
  }
  fs::remove_all(aside);
}

void DropStaged(const std::string& target, const std::string& job) {
  std::error_code ec;
  fs::remove_all(Staged(target, job), ec);
  fs::remove_all(Gone(target, job), ec);
}

}  // namespace backup::logic
