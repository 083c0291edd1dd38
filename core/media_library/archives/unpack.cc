/*
 * Unpacks an archive into a staging folder and then moves the tree to its target. Unpack gets a
 * file descriptor for the source, WalkTar or WalkZip feeds the entries to Staging, and a single
 * rename or MergeInto brings the result into place. Errors take two ways: a folder or file that
 * cannot be made is noted and reported after the move, while a refused name, a passed limit or a
 * broken stream throws at once, before the target's contents are touched. Guards in Unpack remove
 * what was made on the way.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/media_library/archives/archives.h"
#include "core/media_library/errors.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/go_on.h"
#include "lib/log/logger.h"
#include "lib/zip/reader.h"

namespace media_library::archives {

namespace {

using ::files::Dir;
using ::files::Fd;

[[noreturn]] void Limit(const std::string& what) { throw std::runtime_error("压缩包超出限制: " + what); }

std::string ParentOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// An empty `a` means the base folder itself; without the test the result would start with a slash.
std::string JoinRel(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

// The archive as an open file: where it lies, or its bytes copied to an anonymous one.
struct Opened {
  // Set only for the anonymous copy. Otherwise `fd` is borrowed, and the source's owner must keep
  // it open until the walk ends.
  Fd owned;
  int fd = -1;
  int64_t offset = 0;
  int64_t size = 0;
};

Opened OpenSource(const ::files::Source& source) {
  Opened o;
  o.size = source.size;
  if (source.fd >= 0) {
    o.fd = source.fd;
    // The archive may be a stretch inside a larger file, so reading starts here and not at byte 0.
    o.offset = source.offset;
    return o;
  }
  // The walkers read by descriptor and offset, so bytes that come without a descriptor are first
  // written to memory-backed storage.
  o.owned = Fd(memfd_create("archive", MFD_CLOEXEC));
  if (!o.owned) ::files::ThrowErrno("memfd");
  ::files::WriteSource(source, o.owned.get());
  o.fd = o.owned.get();
  return o;
}

// Writes the entries into the staging folder; what fails of one entry is collected.
class Staging {
 public:
  Staging(const Dir& dir, std::string rel, Existing existing, const zipio::Limits& limits)
      : dir_(dir), rel_(std::move(rel)), existing_(existing), limits_(limits) {}

  void Entry(const std::string& stored) {
    // Throws instead of collecting, so one entry too many ends the whole unpack: with a limit of
    // 1000, the 1001st throws.
    if (++entries_ > limits_.entries) Limit("条目过多");
  }
  void Folder(const std::string& stored, const std::string& path) {
    try {
      dir_.MakeDirs(JoinRel(rel_, path), 0755);
    } catch (const std::exception& e) {
      messages.push_back(format::Sprintf("压缩包中的 %s 创建文件夹错误, %s", stored, e.what()));
    }
  }
  // Writes a file from the pieces `read` hands over; false when it was skipped or failed.
  void File(const std::string& stored, const std::string& path,
            const std::function<void(const std::function<void(std::string_view)>&)>& read) {
    const std::string rel = JoinRel(rel_, path);
    Fd out;
    try {
      // `rel` lies in the fresh staging folder, so what is found here came from an earlier entry
      // of the same archive. With kSkip the first of two equal names wins; with kReplace O_TRUNC
      // lets the last one win.
      if (existing_ == Existing::kSkip && dir_.Stat(rel)) {
        logger::Warnf("释放文件 %s 警告, %s", stored, "文件已存在,跳过");
        // The content is still read and dropped, so a broken stream inside a skipped entry is
        // noticed.
        read([](std::string_view) {});
        return;
      }
      dir_.MakeDirs(ParentOf(rel), 0755);
      out = dir_.Open(rel, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    } catch (const std::exception& e) {
      messages.push_back(format::Sprintf("读 %s 文件错误, %s", stored, e.what()));
      read([](std::string_view) {});
      return;
    }
    read([&](std::string_view piece) {
      unpacked_ += piece.size();
      // The sum runs over the whole archive, not one file, and is checked before the piece is
      // written, so the staged bytes stay within the limit.
      if (unpacked_ > limits_.unpacked_bytes) Limit("解压后大小超过上限");
      size_t done = 0;
      while (done < piece.size()) {
        // write may take fewer bytes than asked, so the loop goes on from `done`.
        ssize_t n = write(out.get(), piece.data() + done, piece.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Not collected: a failed write, such as on a full disk, leaves File and ends the unpack.
        if (n < 0) ::files::ThrowErrno(stored);
        done += static_cast<size_t>(n);
      }
    });
  }

  std::vector<std::string> messages;

 private:
  // This and the limits are held by reference, so both must outlive the Staging object.
  const Dir& dir_;
  std::string rel_;
  Existing existing_;
  const zipio::Limits& limits_;
  uint64_t entries_ = 0;
  uint64_t unpacked_ = 0;
};

struct ReadState {
  int fd;
  int64_t offset, end, at;
  std::vector<char> buffer;
};

la_ssize_t ReadStretch(struct archive*, void* data, const void** out) {
  auto* s = static_cast<ReadState*>(data);
  // Stops at `end`, so bytes behind the archive's stretch are not read. With a 65536-byte buffer
  // and 100000 bytes left, the calls ask for 65536 and then, after a full read, 34464.
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(s->buffer.size()), s->end - s->at);
  // Zero bytes tell libarchive that the stream has ended.
  if (want <= 0) return 0;
  for (;;) {
    // pread leaves the descriptor's own position alone, which matters because the descriptor may
    // be borrowed.
    ssize_t n = pread(s->fd, s->buffer.data(), static_cast<size_t>(want), s->at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    s->at += n;
    *out = s->buffer.data();
    return n;
  }
}

void WalkTar(const Opened& source, Staging& staging, size_t max_name) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  ReadState state{source.fd, source.offset, source.offset + source.size, source.offset, std::vector<char>(1 << 16)};
  auto broken = [&] {
    const char* why = archive_error_string(a.get());
    throw errors::Wrap400Err(std::make_exception_ptr(std::runtime_error(why ? why : "tar: broken stream")),
                             codes::kBrokenArchive);
  };
  if (archive_read_open(a.get(), &state, nullptr, ReadStretch, nullptr) != ARCHIVE_OK) {
    // A gzip stream that holds no tar archive fails as its entries are read; anything
    // else is no gzip stream at all.
    unsigned char magic[2] = {0, 0};
    // 0x1f 0x8b opens every gzip stream. With it the archive counts as broken and carries that
    // code; without it, or with fewer than two bytes, the plain error below is thrown.
    if (pread(source.fd, magic, 2, source.offset) == 2 && magic[0] == 0x1f && magic[1] == 0x8b) broken();
    throw std::runtime_error("gzip: invalid header");
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // libarchive's worse results have lower values, so an entry with a mere warning is still
    // unpacked.
    if (r < ARCHIVE_WARN) broken();
    const char* raw = archive_entry_pathname(entry);
    const std::string stored = raw ? raw : "";
    // Comes before Entry and EntryPath, so the top folder neither counts towards the limit nor has
    // its name checked.
    if (archive_entry_filetype(entry) == AE_IFDIR && NamesTop(stored)) continue;
    staging.Entry(stored);
    const std::string path = EntryPath(stored, max_name);
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      staging.Folder(stored, path);
      continue;
    }
    // Links, devices and FIFOs become regular files holding the bytes stored for them.
    staging.File(stored, path, [&](const std::function<void(std::string_view)>& sink) {
      char buffer[1 << 16];
      for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
        // Zero marks the end of this entry's data, not of the archive.
        if (n == 0) return;
        if (n < 0) broken();
        sink(std::string_view(buffer, static_cast<size_t>(n)));
      }
    });
  }
}

void WalkZip(const Opened& source, Staging& staging, const zipio::Limits& limits) {
  zipio::Package package(
      zipio::FileStretch{source.fd, static_cast<uint64_t>(source.offset), static_cast<uint64_t>(source.size)}, "", limits,
      [&](std::string_view stored) {
        // These names skip EntryPath, so the loop below must pass over the same prefix before it
        // uses a name as a path.
        if (stored.starts_with("__MACOSX")) return std::string(stored);
        // The slash that marks a folder is cut for the check and put back after it: "img/" is
        // checked as "img" and returned as "img/".
        const std::string clean = EntryPath(stored.ends_with("/") ? stored.substr(0, stored.size() - 1) : stored,
                                            limits.name_bytes);
        return stored.ends_with("/") ? clean + "/" : clean;
      });
  for (const zipio::Entry& e : package.entries()) {
    if (e.name.starts_with("__MACOSX")) continue;
    staging.Entry(e.name);
    if (e.folder) {
      staging.Folder(e.name, e.name);
      continue;
    }
    staging.File(e.name, e.name, [&](const std::function<void(std::string_view)>& sink) { package.Read(e, sink); });
  }
}

// Moves the staged tree into the target, file by file; what cannot go is collected.
void MergeInto(const Dir& dir, const std::string& from, const std::string& to, std::vector<std::string>* messages) {
  for (const std::string& name : dir.Names(from)) {
    const std::string src = JoinRel(from, name), dst = JoinRel(to, name);
    std::optional<::files::Info> info = dir.Stat(src);
    if (!info) continue;
    std::optional<::files::Info> there = dir.Stat(dst);
    try {
      if (info->dir) {
        if (!there) {
          // A folder missing in the target moves whole with one rename; only folders present on
          // both sides are walked into.
          dir.Rename(src, dir, dst, false);
        } else if (there->dir) {
          MergeInto(dir, src, dst, messages);
        } else {
          messages->push_back(format::Sprintf("压缩包中的 %s 创建文件夹错误, %s", name, "已存在同名文件"));
        }
      } else if (there && there->dir) {
        // A file does not replace a folder, nor a folder a file; the clash is noted and the entry
        // stays in staging, to be removed with it.
        messages->push_back(format::Sprintf("读 %s 文件错误, %s", name, "已存在同名文件夹"));
      } else {
        dir.Rename(src, dir, dst, true);
      }
    } catch (const std::exception& e) {
      // Caught per name, so one failed move does not keep its siblings from going in.
      messages->push_back(format::Sprintf("写 %s 文件错误, %s", name, e.what()));
    }
  }
}

// The folders missing on the way to a path when it is built, removed again (deepest first,
// each only while empty) unless kept: a refused unpack leaves the tree as it was.
class MadeFolders {
 public:
  // Walks up from the path to the first folder that exists. If only /srv exists, /srv/a/b records
  // /srv/a/b and then /srv/a, the order in which they must be removed.
  explicit MadeFolders(const std::filesystem::path& path) {
    std::error_code ec;
    for (std::filesystem::path p = path; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
      if (ec || p == p.parent_path()) break;
      missing_.push_back(p);
    }
  }
  ~MadeFolders() {
    if (kept_) return;
    for (const auto& p : missing_) {
      std::error_code ignored;
      // remove refuses a folder that is not empty, so anything others have put there stays. The
      // error code form keeps the destructor from throwing.
      std::filesystem::remove(p, ignored);
    }
  }
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  void Keep() { kept_ = true; }

 private:
  std::vector<std::filesystem::path> missing_;
  bool kept_ = false;
};

}  // namespace

void Unpack(Kind kind, const ::files::Source& archive, const paths::Place& target, Existing existing,
            const zipio::Limits& limits) {
  if (kind == Kind::kNone) throw errors::New400Response(codes::kUnknownArchiveKind, "文件格式错误,非svg、.tar.gz、.zi格式");
  if (static_cast<uint64_t>(archive.size) > limits.package_bytes) Limit("压缩包大小超过上限");
  // Must come before the calls that make folders, or those would count as existing. Being declared
  // before `cleanup` it is also destroyed after it, when the staging folder is gone and its
  // parents can be empty.
  MadeFolders made(std::filesystem::path(target.base) / target.rel);
  Dir dir = Dir::At(target.base, existing == Existing::kReplace);
  // Beside the target, on its file system, under a name no listing shows for long.
  const std::string staged = JoinRel(ParentOf(target.rel), ".unpack-" + crypto::RandomHex(8));
  dir.MakeDirs(staged, 0700);
  struct Cleanup {
    const Dir& dir;
    std::string rel;
    ~Cleanup() {
      logger::GoOn(logger::Level::kWarn, "删除解压暂存目录失败:%s", [&] {
        // After the kSkip rename the staging folder no longer exists under this name, hence the
        // check.
        if (dir.Stat(rel)) dir.RemoveAll(rel);
      });
    }
  } cleanup{dir, staged};
  Staging staging(dir, staged, existing, limits);
  const Opened source = OpenSource(archive);
  if (kind == Kind::kZip) {
    WalkZip(source, staging, limits);
  } else {
    WalkTar(source, staging, limits.name_bytes);
  }
  std::vector<std::string> messages = std::move(staging.messages);
  if (existing == Existing::kSkip) {
    try {
      // The finished tree appears under the target's name in one step, so no reader sees it half
      // filled.
      dir.Rename(staged, dir, target.rel, false);
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::file_exists) {
        throw errors::New400Response(codes::kUnpackTargetExists, "解压到当前目录失败:已存在同名文件夹");
      }
      throw;
    }
  } else {
    // The target is made only now, after the whole archive has been walked without a refusal.
    dir.MakeDirs(target.rel);
    MergeInto(dir, staged, target.rel, &messages);
  }
  // Comes before the throw below: collected messages report single entries, while the rest has
  // already moved in and must stay.
  made.Keep();
  if (!messages.empty()) {
    std::string text;
    for (const std::string& m : messages) text += (text.empty() ? "" : "\n") + m;
    throw std::runtime_error(text);
  }
}

}  // namespace media_library::archives
