/*
 * Copies folder trees in two ways that share the path checks and refuse symbolic links below the
 * top folder. CopyTree gives its copies private modes and counts files and failures in one
 * TreeCopy passed down the recursion. Dir and File carry over the source's modes and log each
 * failed entry instead of counting it. In both, a bad entry does not stop its siblings, while a
 * failure at the top folder throws to the caller.
 */
#include "core/backup/tree_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/backup/face/copy.h"
#include "core/backup/module_file.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace backup::logic {

namespace fs = std::filesystem;

namespace {

// Brings both paths to one spelling so that CheckPaths can compare them as text: "C:\data\"
// becomes "C:/data".
std::string Normal(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Expects paths that went through Normal. The "/" added to the source keeps siblings apart: with
// "/a/b" as source, "/a/bc" passes and "/a/b/c" is refused. A copy into its own source would meet
// its own output while descending.
void CheckPaths(const std::string& from, const std::string& to) {
  if (from == to) throw std::runtime_error("目标文件夹不能是源文件夹");
  if (to.rfind(from + "/", 0) == 0) throw std::runtime_error("目标文件夹不能是源文件夹的子文件夹");
}

void Fail(TreeCopy& out, const std::string& entry, const std::string& why) {
  // Only the first failure sets the text, as the old count is compared before it goes up; later
  // ones just add to the count.
  if (out.failed++ == 0) out.first_failure = entry + ": " + why;
}

// Throws when the folder cannot be made or listed. For the top folder that leaves CopyTree; for a
// subfolder the calling level catches it and counts one failure, and what was already counted
// inside it stays in `out`.
void CopyInto(const fs::path& source, const fs::path& destination, TreeCopy& out) {
  MakePrivateFolder(destination.string());
  std::vector<fs::directory_entry> entries;
  for (const auto& e : fs::directory_iterator(source)) entries.push_back(e);
  // The order of a directory listing is unspecified; sorting makes first_failure the same from run
  // to run.
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries) {
    const fs::path to = destination / e.path().filename();
    std::error_code ec;
    // symlink_status looks at the link itself; status would follow it and report the target's
    // type.
    const fs::file_status st = e.symlink_status(ec);
    if (ec) {
      Fail(out, e.path().string(), ec.message());
    } else if (fs::is_symlink(st)) {
      Fail(out, e.path().string(), "符号链接不复制");
    } else if (fs::is_directory(st)) {
      try {
        CopyInto(e.path(), to, out);
      } catch (const std::exception& x) {
        Fail(out, e.path().string(), x.what());
      }
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing, ec);
      // Puts owner read and write in place of whatever mode the copy got. If this fails, the entry
      // counts as failed although its content was written.
      if (!ec) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
      if (ec) {
        Fail(out, e.path().string(), ec.message());
      } else {
        ++out.files;
      }
    } else {
      Fail(out, e.path().string(), "不是文件或文件夹");
    }
  }
}

}  // namespace

TreeCopy CopyTree(const std::string& source, const std::string& destination) {
  const std::string from = Normal(source), to = Normal(destination);
  CheckPaths(from, to);
  // A source that is itself a symbolic link is refused here too, even when it points at a folder.
  if (!fs::is_directory(fs::symlink_status(from))) throw std::runtime_error("源文件夹不存在: " + from);
  TreeCopy out;
  CopyInto(from, to, out);
  return out;
}

}  // namespace backup::logic

namespace backup {

namespace fs = std::filesystem;

// Unlike CopyTree, follows a link given as the top source, since fs::status resolves it. Each
// subfolder comes back through here, and what it throws is caught and logged by the level above.
void Dir(const std::string& source, const std::string& destination) {
  const std::string from = logic::Normal(source), to = logic::Normal(destination);
  logic::CheckPaths(from, to);
  const fs::file_status st = fs::status(from);  // throws the information-read failure
  if (!fs::exists(st)) throw fs::filesystem_error("stat", from, std::make_error_code(std::errc::no_such_file_or_directory));
  fs::create_directories(to);
  fs::permissions(to, st.permissions() & fs::perms::mask);
  std::vector<fs::directory_entry> entries(fs::directory_iterator(from), fs::directory_iterator{});
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries) {
    const std::string src = (fs::path(from) / e.path().filename()).lexically_normal().string();
    const std::string dst = (fs::path(to) / e.path().filename()).lexically_normal().string();
    std::error_code ec;
    const fs::file_status entry = e.symlink_status(ec);
    // Worked out before the try so that the catch can choose its message; an entry whose type
    // could not be read is logged as a file.
    const bool folder = !ec && fs::is_directory(entry);
    try {
      if (ec) throw fs::filesystem_error("stat", src, ec);
      // No link is followed: what it names may lie outside the tree.
      if (fs::is_symlink(entry)) throw std::runtime_error("符号链接不复制");
      if (folder) {
        Dir(src, dst);
      } else {
        File(src, dst);
      }
    } catch (const std::exception& x) {
      logger::Errorf(folder ? "复制文件夹错误,%s,srcFilePath:%s,dstFilePath:%s" : "复制文件错误,%s,srcFilePath:%s,dstFilePath:%s",
                     x.what(), src, dst);
    }
  }
}

void File(const std::string& source, const std::string& destination) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error(format::Sprintf("os.Open error:%s", std::strerror(errno)));
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(format::Sprintf("os.Create error:%s", std::strerror(errno)));
  out << in.rdbuf();
  // Pushes buffered bytes out now, so that a failed write shows in the stream state tested next.
  out.flush();
  if (!out || in.bad()) throw std::runtime_error(format::Sprintf("io.Copy error:%s", std::strerror(errno)));
  out.close();
  std::error_code ec;
  const fs::file_status st = fs::status(source, ec);
  if (ec) throw std::runtime_error(format::Sprintf("os.Stat error:%s", ec.message()));
  fs::permissions(destination, st.permissions() & fs::perms::mask, ec);
  if (ec) throw std::runtime_error(format::Sprintf("os.Chmod error:%s", ec.message()));
}

}  // namespace backup
