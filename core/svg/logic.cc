/*
 * Keeps an SVG library as plain folders: built-in categories directly under the root, uploads
 * under "projects/<project>/<category>". Category reads the built-in folders and fills cache_, the
 * only source CategoryFiles answers from, while the project methods go to disk on each call.
 * Upload stores a single .svg or the .svg entries of a .tar.gz or .zip; it collects the failures
 * of single entries and throws them as one error at the end, when the good entries are already
 * stored. mu_ guards cache_ alone.
 */
#include "core/svg/logic.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "core/media/errors.h"
#include "core/media_library/errors.h"
#include "core/svg/errors.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/zip/reader.h"

namespace svg::logic {

namespace paths = media_library::paths;

namespace {

// Works byte by byte, which is enough for comparing extensions. The cast to unsigned char is
// needed because std::tolower is undefined for negative values.
std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

std::string ReadAll(const ::files::Dir& dir, const std::string& rel) {
  ::files::Fd fd = dir.Open(rel, O_RDONLY);
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal has failed without reaching the end of the file, so it is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ::files::ThrowErrno(rel);
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// The texts of the files lying directly in the folder, in name order.
std::vector<std::string> Texts(const ::files::Dir& dir, const std::string& rel, const std::string& shown) {
  std::vector<std::string> out;
  for (const std::string& name : dir.Names(rel)) {
    const std::string path = rel + "/" + name;
    // The try block covers one file, so an unreadable file is logged and left out while the rest
    // are still returned. A failure to list the folder itself reaches the caller.
    try {
      std::optional<::files::Info> info = dir.Stat(path);
      if (!info || info->dir) continue;
      out.push_back(ReadAll(dir, path));
    } catch (const std::exception& e) {
      logger::Errorf("缓存svg数据,读取分类目录%s文件%s数据错误:%s", shown, name, e.what());
    }
  }
  return out;
}

std::vector<std::string> Folders(const ::files::Dir& dir, const std::string& rel) {
  std::vector<std::string> out;
  for (const std::string& name : dir.Names(rel)) {
    // An empty `rel` means the root; joining it with a slash would give "/name" instead of a
    // relative path.
    std::optional<::files::Info> info = dir.Stat(rel.empty() ? name : rel + "/" + name);
    if (info && info->dir) out.push_back(name);
  }
  return out;
}

// Writes a new file; a taken name is 120090003. Missing parent folders are not made.
void WriteNew(const ::files::Dir& dir, const std::string& rel, std::string_view bytes) {
  ::files::Fd fd;
  try {
    // O_EXCL makes the check for an existing name and the creation one step, so of two uploads
    // with the same name only one succeeds.
    fd = dir.Open(rel, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  } catch (const std::system_error& e) {
    // Only a taken name becomes a 400 answer here; other errors, such as a missing parent folder,
    // pass on unchanged.
    if (e.code() == std::errc::file_exists) throw errors::New400Response(media::codes::kFileExists, "文件创建失败,文件存在");
    throw;
  }
  ::files::WriteSource(::files::Source{-1, 0, static_cast<int64_t>(bytes.size()), bytes}, fd.get());
}

// An archive entry's name as a clean path; a name that climbs refuses the archive.
std::string EntryRel(const std::string& stored, size_t max_bytes) {
  // The length limit applies to the name as stored in the archive, before it is cleaned.
  if (stored.size() > max_bytes || stored.empty() || stored.front() == '/') {
    throw errors::New400ErrResponse(media_library::codes::kRefusedPath, json::object{{"path", stored}},
                                    "压缩包中的路径不合法: %s", stored);
  }
  return paths::CleanRelative(stored);
}

// An upload held in an anonymous memory file, which the system frees once its last descriptor is
// closed.
struct Memory {
  ::files::Fd fd;
  int64_t size = 0;
};

// Copies the source into memory so that it can be rewound and read at any offset, as the two tar
// passes and the zip reader need. Upload checks the size limit before it calls this.
Memory OnFile(const ::files::Source& source) {
  Memory m;
  m.fd = ::files::Fd(memfd_create("svg-upload", MFD_CLOEXEC));
  if (!m.fd) ::files::ThrowErrno("memfd");
  ::files::WriteSource(source, m.fd.get());
  m.size = source.size;
  return m;
}

// One entry as handed to the visitor. `bytes` is filled only for names ending in ".svg"; for
// others it stays empty even when the entry has data.
struct TarEntry {
  std::string stored;
  bool folder = false;
  std::string bytes;
};

// Every entry of a gzip-tar stream read through, under the limits.
template <class Visit>
void WalkTar(int fd, const zipio::Limits& limits, const Visit& visit) {
  // The smart pointer frees the reader on each way out, including the throws below and those from
  // the visitor.
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  auto broken = [&] {
    // The library may have no message to give, and building a std::runtime_error from a null
    // pointer is undefined.
    const char* why = archive_error_string(a.get());
    throw errors::Wrap400Err(std::make_exception_ptr(std::runtime_error(why ? why : "tar: broken stream")),
                             media_library::codes::kBrokenArchive);
  };
  // Upload walks the same descriptor twice, and the first pass leaves it at the end; without this
  // the second pass would find no entries.
  if (lseek(fd, 0, SEEK_SET) < 0) ::files::ThrowErrno("seek");
  if (archive_read_open_fd(a.get(), fd, 1 << 16) != ARCHIVE_OK) {
    unsigned char magic[2] = {0, 0};
    // Bytes 1f 8b mark a gzip stream, so a file that has them but does not open is reported as a
    // broken archive, and anything else as not gzip. pread leaves the read position alone.
    if (pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b) broken();
    throw std::runtime_error("gzip: invalid header");
  }
  uint64_t entries = 0, unpacked = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return;
    // The library's results are negative, and worse ones are lower. An entry that comes with a
    // warning is still usable, so only results below ARCHIVE_WARN stop the walk.
    if (r < ARCHIVE_WARN) broken();
    // Folders and files of other types count too, so the limit holds for the archive as a whole.
    if (++entries > limits.entries) throw std::runtime_error("压缩包超出限制: 条目过多");
    TarEntry e;
    e.stored = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    e.folder = archive_entry_filetype(entry) == AE_IFDIR;
    char buffer[1 << 16];
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) broken();
      // Data is counted for entries that are not kept as well, so a huge non-SVG entry also runs
      // into the limit. The check follows each piece, so reading stops at most one buffer past it.
      unpacked += static_cast<uint64_t>(n);
      if (unpacked > limits.unpacked_bytes) throw std::runtime_error("压缩包超出限制: 解压后大小超过上限");
      if (Lower(e.stored).ends_with(".svg")) e.bytes.append(buffer, static_cast<size_t>(n));
    }
    visit(e);
  }
}

}  // namespace

SVG::SVG(std::string folder, paths::Layout layout, zipio::Limits limits)
    : folder_(std::move(folder)), layout_(std::move(layout)), limits_(limits) {}

::files::Dir SVG::Root(bool make) const {
  // Uploads pass `make` as true so that the first one creates the library folder.
  if (folder_.empty()) throw std::runtime_error("未配置SVG目录");
  return ::files::Dir::At(folder_, make);
}

std::string SVG::ProjectRel(const std::string& project) const {
  // The project is checked before it becomes part of a path, so the project methods should build
  // their paths through here.
  paths::CheckProject(layout_, project);
  return "projects/" + project;
}

std::vector<std::string> SVG::Category() const {
  ::files::Dir root = Root();
  std::vector<std::string> names;
  for (const std::string& name : Folders(root, "")) {
    // "projects" holds the uploads and is not a built-in category.
    if (name == "projects") continue;
    std::vector<std::string> texts;
    try {
      texts = Texts(root, name, name);
    } catch (const std::exception& e) {
      logger::Errorf("读取分类目录 %s 错误: %s", name, e.what());
      continue;
    }
    // A category without readable files is neither listed nor cached by this call.
    if (texts.empty()) continue;
    {
      // Taken only for the store, after the files have been read, so readers of the cache do not
      // wait for the disk.
      std::unique_lock lock(mu_);
      cache_[name] = std::make_shared<const std::vector<std::string>>(std::move(texts));
    }
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> SVG::CategoryFiles(const std::string& dir) const {
  std::shared_lock lock(mu_);
  auto it = cache_.find(dir);
  if (it == cache_.end()) throw errors::New400ErrResponse(codes::kNoCategory, json::object{{"dir", dir}}, "");
  // The copy is made while the shared lock is still held, so a refresh by Category cannot disturb
  // it.
  return *it->second;
}

std::vector<std::string> SVG::CategoryProject(const std::string& project) const {
  return Folders(Root(), ProjectRel(project));
}

std::vector<std::string> SVG::CategoryProjectFiles(const std::string& project, const std::string& dir) const {
  // `dir` comes from the request and is joined to a path below, so a name like ".." has to be
  // refused first.
  paths::CheckName(dir);
  return Texts(Root(), ProjectRel(project) + "/" + dir, dir);
}

void SVG::Upload(const std::string& project, const std::string& category, const std::string& file_name,
                 const ::files::Source& source) const {
  if (category.empty()) throw errors::New400Response(media_library::codes::kBlankFolderName, "要创建的目录名为空");
  paths::CheckName(category);
  const std::string target = ProjectRel(project) + "/" + category;
  const std::string lower = Lower(file_name);
  if (!lower.ends_with(".svg") && !lower.ends_with(".tar.gz") && !lower.ends_with(".zip")) {
    throw errors::New400Response(media_library::codes::kUnknownArchiveKind, "文件格式错误,非svg、.tar.gz、.zi格式");
  }
  if (static_cast<uint64_t>(source.size) > limits_.package_bytes) throw std::runtime_error("压缩包超出限制: 大小超过上限");
  std::vector<std::string> messages;
  // Joins the collected messages, one to a line, and throws them as a single error; with no
  // messages the upload counts as a success. By then the good entries are on disk and they stay
  // there.
  auto finish = [&] {
    if (messages.empty()) return;
    std::string text;
    for (const std::string& m : messages) text += (text.empty() ? "" : "\n") + m;
    throw std::runtime_error(text);
  };
  if (lower.ends_with(".svg")) {
    // The client's file name becomes the last part of the path, so it gets the same check as the
    // category.
    paths::CheckName(file_name);
    ::files::Dir root = Root(true);
    root.MakeDirs(target);
    const Memory m = OnFile(source);
    std::string bytes(static_cast<size_t>(m.size), '\0');
    if (pread(m.fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) ::files::ThrowErrno("read");
    WriteNew(root, target + "/" + file_name, bytes);
    return;
  }
  const Memory m = OnFile(source);
  if (lower.ends_with(".tar.gz")) {
    // Read through once to check every name and the limits, so that a refused archive
    // writes nothing; then again to write.
    WalkTar(m.fd.get(), limits_, [&](const TarEntry& e) { EntryRel(e.stored, limits_.name_bytes); });
    ::files::Dir root = Root(true);
    root.MakeDirs(target);
    // The second pass writes. Each entry that cannot be stored adds a message and the walk goes
    // on.
    WalkTar(m.fd.get(), limits_, [&](const TarEntry& e) {
      if (e.folder) return messages.push_back(format::Sprintf("文件 %s 类型不正确", e.stored));
      if (!Lower(e.stored).ends_with(".svg")) return messages.push_back(format::Sprintf("%s 非svg格式,", e.stored));
      try {
        // Only the category folder is made, so an entry such as "x/y.svg" fails for lack of its
        // parent "x" and ends up in the messages.
        WriteNew(root, target + "/" + EntryRel(e.stored, limits_.name_bytes), e.bytes);
      } catch (const std::exception& ex) {
        messages.push_back(format::Sprintf("写 %s 文件错误, %s", e.stored, ex.what()));
      }
    });
    return finish();
  }
  // Built before the target folder is made, so an archive refused at this point leaves nothing on
  // disk. The callback checks a folder's name without its trailing slash and then puts the slash
  // back: "icons/" is checked as "icons" and returned as "icons/".
  zipio::Package package(zipio::FileStretch{m.fd.get(), 0, static_cast<uint64_t>(m.size)}, "", limits_,
                         [&](std::string_view stored) {
                           const bool folder = stored.ends_with("/");
                           const std::string rel =
                               EntryRel(std::string(folder ? stored.substr(0, stored.size() - 1) : stored), limits_.name_bytes);
                           return folder ? rel + "/" : rel;
                         });
  ::files::Dir root = Root(true);
  root.MakeDirs(target);
  for (const zipio::Entry& e : package.entries()) {
    if (e.folder || !Lower(e.name).ends_with(".svg")) {
      messages.push_back(format::Sprintf("%s 非svg格式,", e.name + (e.folder ? "/" : "")));
      continue;
    }
    std::string bytes;
    try {
      package.Read(e, [&](std::string_view piece) { bytes.append(piece); });
    } catch (const zipio::Refused& ex) {
      // A refusal by the zip reader ends the whole upload, unlike other read errors, which become
      // a message for their entry.
      throw;
    } catch (const std::exception& ex) {
      messages.push_back(format::Sprintf("读 %s 文件错误, %s", e.name, ex.what()));
      continue;
    }
    try {
      WriteNew(root, target + "/" + e.name, bytes);
    } catch (const std::exception& ex) {
      messages.push_back(format::Sprintf("写 %s 文件错误, %s", e.name, ex.what()));
    }
  }
  finish();
}

// Removes the first file, in listing order, whose content equals `text` exactly. If two files hold
// the same text, one call removes one of them; if none does, the call returns without an error.
void SVG::DeleteProjectFile(const std::string& project, const std::string& dir, const std::string& text) const {
  paths::CheckName(dir);
  ::files::Dir root = Root();
  const std::string rel = ProjectRel(project) + "/" + dir;
  for (const std::string& name : root.Names(rel)) {
    const std::string path = rel + "/" + name;
    try {
      std::optional<::files::Info> info = root.Stat(path);
      // The order of the tests matters: a folder is ruled out before ReadAll would try to read it.
      if (!info || info->dir || ReadAll(root, path) != text) continue;
    } catch (const std::exception& e) {
      logger::Errorf("缓存svg数据,读取分类目录%s文件%s数据错误:%s", dir, name, e.what());
      continue;
    }
    // Outside the try block, so a failed removal reaches the caller instead of being logged and
    // skipped.
    root.RemoveAll(path);
    return;
  }
}

}  // namespace svg::logic
