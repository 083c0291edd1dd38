/*
 * Carries out the media library's file operations below a place's base folder, which each call
 * opens anew and addresses by relative paths. Uploads, replacements and file copies write to a
 * private staged file, close it and then rename it onto the target, so the target's name does not
 * show half-written content; an append writes straight into the existing file. Numbered names are
 * claimed by exclusive creation before the content moves in. Folder copies recurse through the
 * single-file copy, gather the failures and report them together at the end.
 */
#include "core/media_library/face/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "lib/crypto/random_id.h"
#include "lib/format/sprintf.h"
#include "lib/log/go_on.h"
#include "lib/log/logger.h"

namespace media_library::files {

namespace {

using ::files::Dir;
using ::files::Fd;

std::runtime_error Failure(std::string text) { return std::runtime_error(std::move(text)); }

template <class... A>
std::runtime_error Failuref(std::string_view f, const A&... a) {
  return Failure(format::Sprintf(f, a...));
}

Dir BaseOf(const Place& place, bool make) { return Dir::At(place.base, make); }

std::string ParentOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// Taken from the whole disk path, so a place whose rel is "" still has a name: base "/data/lib"
// gives "lib".
std::string LeafOf(const Place& place) {
  const std::string disk = place.Disk();
  const size_t slash = disk.rfind('/');
  return slash == std::string::npos ? disk : disk.substr(slash + 1);
}

std::string JoinRel(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// A private name in `folder` for a file being written; removed unless it is renamed into
// place.
class Staged {
 public:
  // O_EXCL makes the name this writer's own: a name already taken draws another random one, any
  // other error goes out to the caller. `dir` is kept by reference and must outlive the object.
  Staged(const Dir& dir, const std::string& folder, mode_t mode = 0666) : dir_(dir) {
    for (;;) {
      rel_ = JoinRel(folder, ".upload-" + crypto::RandomHex(8));
      try {
        fd_ = dir.Open(rel_, O_WRONLY | O_CREAT | O_EXCL, mode);
        return;
      } catch (const std::system_error& e) {
        if (e.code() != std::errc::file_exists) throw;
      }
    }
  }
  // A destructor is noexcept by default, so an exception let out of here would end the program;
  // the removal therefore runs through GoOn.
  ~Staged() {
    if (!rel_.empty()) logger::GoOn(logger::Level::kWarn, "删除暂存文件失败:%s", [&] { dir_.RemoveAll(rel_); });
  }
  int fd() const { return fd_.get(); }
  const std::string& rel() const { return rel_; }
  // close() can report a write error that write() did not, so its result is checked; release()
  // keeps Fd from closing the descriptor a second time.
  void Close() {
    if (close(fd_.release()) != 0) ::files::ThrowErrno(rel_);
  }
  // Renames the written file onto `to`.
  void Commit(std::string_view to, bool replace) {
    // rel_ is cleared only after a rename that worked. After a refused one the staged file is
    // still owned, and UploadFixed can commit it under another name.
    dir_.Rename(rel_, dir_, to, replace);
    rel_.clear();
  }

 private:
  const Dir& dir_;
  std::string rel_;
  Fd fd_;
};

// Puts the written file on `to`: a file there is replaced in one rename, a folder there is
// removed only now that the new file is complete.
void ReplaceWith(const Dir& dir, Staged& staged, const std::string& to) {
  std::optional<::files::Info> there = dir.Stat(to);
  if (there && there->dir) dir.RemoveAll(to);
  staged.Commit(to, true);
}

void CopyOneFile(const Dir& from_dir, const std::string& from, const Dir& to_dir, const std::string& to) {
  Fd in = from_dir.Open(from, O_RDONLY);
  struct stat st {};
  if (fstat(in.get(), &st) != 0) ::files::ThrowErrno(from);
  // O_RDONLY opens folders and devices too, so the opened descriptor itself is checked; errno is
  // set by hand because ThrowErrno builds its error from it.
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    ::files::ThrowErrno(from);
  }
  Staged staged(to_dir, ParentOf(to));
  ::files::CopyAll(in.get(), staged.fd());
  // The create mode was cut by the umask; this gives the source's exact permission bits, and &
  // 0777 drops setuid, setgid and sticky. It must precede Close, which gives up the descriptor.
  if (fchmod(staged.fd(), st.st_mode & 0777) != 0) ::files::ThrowErrno(to);
  staged.Close();
  staged.Commit(to, true);
}

// Copies the folder's content; the entries that failed are added to `failed`.
void CopyTree(const Dir& from_dir, const std::string& from, const Dir& to_dir, const std::string& to,
              std::vector<std::string>* failed) {
  for (const std::string& name : from_dir.Names(from)) {
    const std::string src = JoinRel(from, name), dst = JoinRel(to, name);
    // One bad entry does not stop the rest: it is logged and recorded, and the loop goes on. A
    // subfolder that cannot be listed is caught here too, one level up, while a listing error of
    // the top folder goes to the caller.
    try {
      std::optional<::files::Info> info = from_dir.Stat(src);
      if (!info) continue;
      if (info->dir) {
        to_dir.MakeDirs(dst, info->mode & 0777);
        CopyTree(from_dir, src, to_dir, dst, failed);
      } else {
        CopyOneFile(from_dir, src, to_dir, dst);
      }
    } catch (const std::exception& e) {
      logger::Errorf("复制%s失败: %s", src, e.what());
      failed->push_back(src);
    }
  }
}

void CheckNotInside(const Place& from, const Place& to) {
  const std::string src = from.Disk(), dst = to.Disk();
  if (src == dst) throw Failure("目标文件夹不能是源文件夹");
  // The added "/" keeps siblings apart: "d/pics_1" starts with "d/pics" yet is not inside it,
  // while "d/pics/sub" is.
  if (dst.starts_with(src + "/")) throw Failure("目标文件夹不能是源文件夹的子文件夹");
}

}  // namespace

// The last dot decides and stays with the suffix, which is lower-cased: "a.tar.GZ" gives "a.tar"
// and ".gz", ".env" gives "" and ".env".
std::pair<std::string, std::string> SplitSuffix(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  std::string suffix(name.substr(dot));
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return {std::string(name.substr(0, dot)), suffix};
}

// A free name is stored whatever the action. For a taken one "append" extends a file, "cover"
// replaces a file or folder, "rename" picks a numbered name, and anything else, "append" onto a
// folder included, is refused. The answer is the name really used.
std::string FileServer::UploadFixed(const Place& folder, std::string_view name, const ::files::Source& source,
                                    std::string_view action) const {
  paths::CheckName(name);
  std::optional<Dir> dir;
  try {
    dir.emplace(BaseOf(folder, true));
    dir->MakeDirs(folder.rel);
  } catch (const std::exception& e) {
    throw Failuref("创建目录失败:%s", e.what());
  }
  const std::string dest = JoinRel(folder.rel, name);
  std::optional<::files::Info> there = dir->Stat(dest);
  if (there && action == "append" && !there->dir) {
    Fd out;
    try {
      out = dir->Open(dest, O_WRONLY | O_APPEND);
    } catch (const std::exception& e) {
      throw Failuref("追加文件时,打开文件失败:%s", e.what());
    }
    try {
      ::files::WriteSource(source, out.get());
    } catch (const std::exception& e) {
      throw Failuref("追加文件时,写入文件失败:%s", e.what());
    }
    return std::string(name);
  }
  if (there && action != "cover" && action != "rename") throw Failure("文件创建失败,文件存在");

  const char* save_failed = there ? "覆盖文件时,保存文件失败:%s" : "保存文件失败:%s";
  std::optional<Staged> staged;
  try {
    staged.emplace(*dir, folder.rel);
    ::files::WriteSource(source, staged->fd());
    staged->Close();
  } catch (const std::exception& e) {
    throw Failuref(save_failed, e.what());
  }
  try {
    if (!there) {
      try {
        // Without replace, a file that appeared since the Stat above is not overwritten but
        // reported as file_exists.
        staged->Commit(dest, false);
        return std::string(name);
      } catch (const std::system_error& e) {
        // Taken meanwhile: the action decides as for a name taken before.
        if (e.code() != std::errc::file_exists) throw;
        if (action != "cover" && action != "rename") throw Failure("文件创建失败,文件存在");
      }
    }
    if (action == "cover") {
      ReplaceWith(*dir, *staged, dest);
      return std::string(name);
    }
    const auto [stem, suffix] = SplitSuffix(name);
    for (int n = 1; n <= 10001; ++n) {
      const std::string candidate = stem + "_" + std::to_string(n) + suffix;
      const std::string rel = JoinRel(folder.rel, candidate);
      try {
        // The empty file reserves the name until the commit below replaces it. With "Logo.PNG" and
        // "Logo_1.png" taken, n = 2 yields "Logo_2.png".
        dir->Open(rel, O_WRONLY | O_CREAT | O_EXCL, 0666);
      } catch (const std::system_error& e) {
        if (e.code() == std::errc::file_exists) continue;
        throw;
      }
      staged->Commit(rel, true);
      return candidate;
    }
  } catch (const std::runtime_error& e) {
    // system_error derives from runtime_error, so both land here: the plain refusal thrown above
    // keeps its text, a system error gets the saving prefix.
    if (dynamic_cast<const std::system_error*>(&e) == nullptr) throw;
    throw Failuref(save_failed, e.what());
  }
  throw Failure("覆盖文件时,重命名文件失败,同名文件过多");
}

void FileServer::Replace(const Place& place, const ::files::Source& source) const {
  Dir dir = BaseOf(place, false);
  Staged staged(dir, ParentOf(place.rel));
  ::files::WriteSource(source, staged.fd());
  staged.Close();
  ReplaceWith(dir, staged, place.rel);
}

std::string FileServer::CopyFile(const Place& from, const Place& into) const {
  std::optional<::files::Info> source = FileInfo(from);
  if (!source) throw Failure("要复制的文件不存在");
  // Refused before the copy's name is claimed: a folder copied into itself or below it.
  if (source->dir) {
    const std::string src = from.Disk(), dst = into.Disk();
    if (dst == src || dst.starts_with(src + "/")) throw Failure("目标文件夹不能是源文件夹的子文件夹");
  }
  const std::string name = LeafOf(from);
  Dir to_dir = BaseOf(into, false);
  std::optional<::files::Info> taken;
  try {
    taken = to_dir.Stat(JoinRel(into.rel, name));
  } catch (const std::exception&) {
    throw Failure("读取已存在同名文件的属性失败");
  }
  // The target's name is claimed by an exclusive create, so two copies never share one.
  auto claim = [&](const std::string& candidate) {
    const std::string rel = JoinRel(into.rel, candidate);
    try {
      if (source->dir) {
        if (mkdirat(to_dir.Sub(into.rel).fd(), candidate.c_str(), source->mode & 0777) != 0) {
          ::files::ThrowErrno(rel);
        }
      } else {
        to_dir.Open(rel, O_WRONLY | O_CREAT | O_EXCL, 0666);
      }
      return true;
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::file_exists) return false;
      throw;
    }
  };
  std::string target;
  if (!taken && claim(name)) target = name;
  // A folder's name is numbered at its end, dots and all, "set.old" to "set.old_1"; files and
  // ".dovc" folders take the number before the suffix, "comp.dovc" to "comp_1.dovc".
  const bool numbered_suffix = !source->dir || (name.size() >= 5 && name.ends_with(".dovc"));
  const auto [stem, suffix] = numbered_suffix ? SplitSuffix(name) : std::pair<std::string, std::string>{name, ""};
  for (int n = 1; target.empty() && n <= 10000; ++n) {
    const std::string candidate = stem + "_" + std::to_string(n) + suffix;
    if (claim(candidate)) target = candidate;
  }
  if (target.empty()) throw Failure("后缀过大");
  Place to = into;
  to.rel = JoinRel(into.rel, target);
  try {
    if (source->dir) {
      // CopyDir fills the folder just claimed. If even one entry fails it throws, and the partial
      // copy is removed below, whereas a direct call of CopyDir keeps what was copied.
      CopyDir(from, to);
    } else {
      CopyOneFile(BaseOf(from, false), from.rel, to_dir, to.rel);
    }
  } catch (...) {
    // The target is this copy's own (its name was claimed above): nothing of it stays.
    logger::GoOn(logger::Level::kWarn, "删除复制了一半的文件失败:%s", [&] { to_dir.RemoveAll(to.rel); });
    throw;
  }
  return target;
}

void FileServer::CopyDir(const Place& from, const Place& to) const {
  CheckNotInside(from, to);
  Dir from_dir = BaseOf(from, false);
  std::optional<::files::Info> info = from_dir.Stat(from.rel);
  if (!info || !info->dir) throw Failure("要复制的文件不存在");
  Dir to_dir = BaseOf(to, false);
  to_dir.MakeDirs(to.rel, info->mode & 0777);
  std::vector<std::string> failed;
  CopyTree(from_dir, from.rel, to_dir, to.rel, &failed);
  if (!failed.empty()) {
    std::string names;
    for (const std::string& f : failed) names += (names.empty() ? "" : ", ") + f;
    throw Failuref("复制文件夹未完成, 未能复制: %s", names);
  }
}

void FileServer::MoveFile(const Place& from, const Place& to) const {
  Dir from_dir = BaseOf(from, false);
  Dir to_dir = BaseOf(to, false);
  // Asked first for a clear answer; the rename without replace still guards against a name taken
  // in between.
  if (to_dir.Stat(to.rel)) throw Failure("同名称的文件已存在");
  try {
    from_dir.Rename(from.rel, to_dir, to.rel, false);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::file_exists) throw Failure("同名称的文件已存在");
    throw;
  }
}

void FileServer::DeleteFile(const Place& place) const {
  Dir dir = BaseOf(place, false);
  if (!dir.Stat(place.rel)) {
    errno = ENOENT;
    ::files::ThrowErrno(place.rel);
  }
  dir.RemoveAll(place.rel);
}

std::optional<::files::Info> FileServer::FileInfo(const Place& place) const {
  std::optional<Dir> dir;
  try {
    dir.emplace(BaseOf(place, false));
  } catch (const std::system_error& e) {
    // A base folder that does not exist counts as no such entry, just as a missing file does;
    // other errors go out.
    if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    throw;
  }
  return dir->Stat(place.rel);
}

std::vector<Entry> FileServer::ReadDir(const Place& place) const {
  Dir dir = BaseOf(place, false);
  std::vector<Entry> out;
  for (const std::string& name : dir.Names(place.rel)) {
    std::optional<::files::Info> info = dir.Stat(JoinRel(place.rel, name));
    if (!info) continue;
    out.push_back(Entry{name, info->dir, info->size, info->mtime});
  }
  return out;
}

void FileServer::MkDir(const Place& place) const { BaseOf(place, true).MakeDirs(place.rel); }

::files::Fd FileServer::GetFile(const Place& place) const {
  std::optional<::files::Info> info = FileInfo(place);
  if (!info) throw Failure("文件不存在");
  if (info->dir) throw Failure("不支持获取文件夹");
  return BaseOf(place, false).Open(place.rel, O_RDONLY);
}

std::shared_ptr<const FileServer> NewFileServer(std::string_view type) {
  // The type changes nothing but this warning: every value gets the local-disk server.
  if (type != "localhost") logger::Warnf("未指定文件服务器类型,默认使用服务器本地文件");
  return std::make_shared<FileServer>();
}

}  // namespace media_library::files
