#include "core/backup/tree_copy.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/backup/module_file.h"
#include "lib/crypto/random_id.h"

namespace backup::logic {

namespace fs = std::filesystem;

namespace {

std::string Normal(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

void Fail(TreeCopy& out, const std::string& entry, const std::string& why) {
  if (out.failed++ == 0) out.first_failure = entry + ": " + why;
}

void CopyInto(const fs::path& source, const fs::path& destination, TreeCopy& out) {
  MakePrivateFolder(destination.string());
  std::vector<fs::directory_entry> entries;
  for (const auto& e : fs::directory_iterator(source)) entries.push_back(e);
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries) {
    const fs::path to = destination / e.path().filename();
    std::error_code ec;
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

TreeCopy Dir(const std::string& source, const std::string& destination) {
  const std::string from = Normal(source), to = Normal(destination);
  if (from == to) throw std::runtime_error("目标文件夹不能是源文件夹");
  if (to.rfind(from + "/", 0) == 0) throw std::runtime_error("目标文件夹不能是源文件夹的子文件夹");
  if (!fs::is_directory(fs::symlink_status(from))) throw std::runtime_error("源文件夹不存在: " + from);
  TreeCopy out;
  CopyInto(from, to, out);
  return out;
}

void ReplaceTree(const std::string& source, const std::string& target) {
  const std::string staging = Normal(target) + ".restore-" + crypto::NewUUID();
  const std::string old = Normal(target) + ".old-" + crypto::NewUUID();
  std::error_code ec;
  try {
    const TreeCopy copied = Dir(source, staging);
    if (copied.failed > 0) throw std::runtime_error("复制失败: " + copied.first_failure);
    const bool existed = fs::exists(fs::symlink_status(target));
    if (existed) fs::rename(target, old);
    fs::rename(staging, target);
    if (existed) fs::remove_all(old, ec);
  } catch (...) {
    fs::remove_all(staging, ec);
    throw;
  }
}

}  // namespace backup::logic
