/*
 * Moves components between a document that refers to media files and a package that carries them.
 * Export and Save both start with Rewrite, which turns the media references in the data into
 * "$prefix/" names and lists the files to take along. Export then opens those files and returns a
 * callable that streams a zip; Save copies them into a staged folder and swaps it in. Import
 * unpacks a zip into the user's folder and answers the document found there, with its "$prefix/"
 * names unchanged.
 */
#include "core/component/package.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "core/frame/errors.h"
#include "core/media_library/face/library.h"
#include "core/media_library/face/paths.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/files/dir.h"
#include "lib/log/logger.h"
#include "lib/zip/unpack.h"
#include "lib/zip/writer.h"

namespace component::logic {

namespace {

namespace paths = media_library::paths;

constexpr const char* kDocument = "component.json";
constexpr const char* kCustomFolder = "自定义组件";

// A failure without a code of its own: the shared bad request carrying this text.
[[noreturn]] void Fail(const std::string& what, const std::exception& cause) {
  throw std::runtime_error(what + ": " + cause.what());
}

// "/a/b.png" gives "b.png"; a path without a slash is returned whole.
std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A referenced media file and its name in the package.
struct Carried {
  std::string file_path;  // "/core/fileServer/..."
  std::string name;       // a new UUID followed by the base name
};

// Rewrites every "/rest" reference of a listed file to "$prefix/<new name>"; a file the
// data does not name is passed over.
std::vector<Carried> Rewrite(const media_library::logic::Library& library, const std::string& project,
                             const std::string& user, std::string& data) {
  std::vector<media_library::logic::FileInfo> listed;
  try {
    listed = library.QueryAllFile(project, user, "");
  } catch (const errors::ResponseError&) {
    // A response error passes unchanged and keeps its own code; other failures get the step's text
    // in front.
    throw;
  } catch (const std::exception& e) {
    Fail("查询所有文件错误", e);
  }
  std::vector<Carried> carried;
  for (const auto& file : listed) {
    // Listed paths lack the "/rest" that the data uses: "/core/fileServer/a.png" is searched for
    // as "/rest/core/fileServer/a.png".
    const std::string reference = "/rest" + file.file_path;
    if (data.find(reference) == std::string::npos) continue;
    // The UUID keeps apart two files that share a base name in different folders.
    Carried c{file.file_path, crypto::NewUUID() + BaseName(file.file_path)};
    const std::string replacement = "$prefix/" + c.name;
    // The search goes on behind the inserted text, so a replacement is not scanned again. Each
    // occurrence of one file gets the same new name, and the file is carried once.
    for (size_t at = data.find(reference); at != std::string::npos;
         at = data.find(reference, at + replacement.size())) {
      data.replace(at, reference.size(), replacement);
    }
    carried.push_back(std::move(c));
  }
  return carried;
}

::files::Source SourceOf(const ::files::Fd& fd) {
  // The source holds the bare descriptor and does not keep it open, so fd must outlive its use.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) ::files::ThrowErrno("fstat");
  return ::files::Source{fd.get(), 0, static_cast<int64_t>(st.st_size), {}};
}

json::object Document(const std::string& text, const std::string& what) {
  json::value doc;
  try {
    doc = json::Parse(text);
  } catch (const std::exception& e) {
    Fail("反序列化组件[" + what + "]数据错误", e);
  }
  // Text such as [1] parses but is no component, so it needs its own refusal.
  if (!doc.is_object()) throw std::runtime_error("反序列化组件[" + what + "]数据错误: 不是组件文档");
  return std::move(doc.get_object());
}

// Each thread has its own generator, seeded once, so concurrent saves need no lock here.
std::string Suffix() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return std::to_string(random());
}

}  // namespace

Packages::Packages(std::shared_ptr<const media_library::logic::Library> library) : library_(std::move(library)) {}

Packages::Writer Packages::Export(const std::string& project, const std::string& user_id,
                                  const Install& install) const {
  // A copy, because Rewrite edits the text in place and install is const.
  std::string data = install.data;
  std::vector<Carried> carried = Rewrite(*library_, project, user_id, data);
  // Every source is opened before the answer starts, so a missing file is an error answer.
  std::vector<std::pair<std::string, ::files::Fd>> entries;
  auto open = [&](const std::string& address, const std::string& shown) {
    try {
      return library_->GetFile(address);
    } catch (const errors::ResponseError&) {
      throw;
    } catch (const std::exception& e) {
      Fail("获取图片[" + shown + "]错误", e);
    }
  };
  for (const auto& c : carried) entries.emplace_back(c.name, open(c.file_path, BaseName(c.file_path)));
  ::files::Fd cover;
  // Without a cover the descriptor stays empty, which the writer tests before adding "cut.jpg".
  if (!install.cut_url.empty()) cover = open(install.cut_url, install.cut_url);
  // Shared pointers keep the returned callable copyable and the opened files alive until its last
  // copy is gone.
  auto shared = std::make_shared<std::vector<std::pair<std::string, ::files::Fd>>>(std::move(entries));
  auto cut = std::make_shared<::files::Fd>(std::move(cover));
  return [data = std::move(data), shared, cut, password = install.password](const Sink& sink) {
    zipio::StreamWriter zip(sink);
    std::vector<char> buffer(1 << 16);
    auto copy = [&](int fd) {
      for (off_t at = 0;;) {
        // Reading at an explicit offset leaves the descriptor's own position alone, so each run
        // starts at the file's beginning. With full reads, a file of 70000 bytes goes out as 65536
        // and then 4464.
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) ::files::ThrowErrno("read");
        if (n == 0) return;
        zip.Write(std::string_view(buffer.data(), static_cast<size_t>(n)));
        at += n;
      }
    };
    for (const auto& [name, fd] : *shared) {
      zip.Begin(name, password);
      copy(fd.get());
    }
    zip.Begin(kDocument, password);
    zip.Write(data);
    if (*cut) {
      zip.Begin("cut.jpg", password);
      copy(cut->get());
    }
    // A zip ends with the directory of its entries, so the archive is incomplete until this has
    // run.
    zip.Close();
  };
}

json::object Packages::Save(const std::string& project, const std::string& user_id, const Install& install) const {
  const paths::Layout& layout = library_->layout();
  paths::CheckConfigured(layout);
  // Checked before the name becomes part of the staged, old and final folder names.
  paths::CheckName(install.name);
  const paths::Place parent = paths::Resolve(layout, project, user_id, install.component_dir);
  // A private folder beside the component's, swapped in whole once it is complete.
  const std::string staged = install.name + "_tmp." + Suffix();
  // The same folder under two addresses: staged is relative to the opened parent and serves the
  // renames, staged_front includes component_dir and serves the library calls.
  const std::string staged_front = paths::Join({install.component_dir, staged});
  const ::files::Dir folder = ::files::Dir::At(parent.Disk(), true);
  folder.MakeDirs(staged);
  // Runs on every way out. After a successful swap the staged name has already been renamed away;
  // after a failure this removes the partial copy. Errors are caught because an exception leaving
  // a destructor during unwinding would end the process. It refers to folder, so it must be
  // declared after it.
  struct Cleanup {
    const ::files::Dir& folder;
    std::string name;
    ~Cleanup() {
      try {
        folder.RemoveAll(name);
      } catch (const std::exception& e) {
        logger::Errorf("删除临时组件目录错误: %s", e.what());
      }
    }
  } cleanup{folder, staged};

  std::string data = install.data;
  for (const auto& c : Rewrite(*library_, project, user_id, data)) {
    ::files::Fd fd;
    try {
      fd = library_->GetFile(c.file_path);
    } catch (const std::exception& e) {
      Fail("获取图片[" + BaseName(c.file_path) + "]错误", e);
    }
    try {
      library_->SaveFile(project, user_id, staged_front, c.name, SourceOf(fd));
    } catch (const std::exception& e) {
      Fail("复制图片[" + c.file_path + "]到[" + paths::Join({staged_front, c.name}) + "]错误", e);
    }
  }
  // Parsed before the swap, so data that is not a component document fails while the old folder is
  // still in place.
  json::object doc = Document(data, install.name);
  try {
    // This source has no file behind it: the descriptor is -1 and the bytes come from data.
    library_->SaveFile(project, user_id, staged_front, kDocument,
                       ::files::Source{-1, 0, static_cast<int64_t>(data.size()), data});
  } catch (const std::exception& e) {
    Fail("保存component.json错误", e);
  }
  if (!install.cut_url.empty()) {
    try {
      library_->CopyFileInto(project, user_id, install.cut_url, staged_front);
    } catch (const std::exception& e) {
      Fail("复制图片[" + install.cut_url + "]到[" + staged_front + "]错误", e);
    }
  }
  // The old folder moves aside, the new one in; the old one goes after.
  const std::string old = install.name + "_old." + Suffix();
  // Records that the old folder really was moved, so the handler below restores only what this
  // call set aside.
  bool had_old = false;
  try {
    if (folder.Stat(install.name)) {
      // For the name "gauge", gauge becomes gauge_old.<number>, and then gauge_tmp.<number>
      // becomes gauge.
      folder.Rename(install.name, folder, old, false);
      had_old = true;
    }
    folder.Rename(staged, folder, install.name, false);
  } catch (const std::exception& e) {
    // Another save may have swapped its folder in meanwhile: the old one then goes.
    try {
      if (had_old) folder.Rename(old, folder, install.name, false);
    } catch (const std::exception&) {
      folder.RemoveAll(old);
    }
    Fail("临时组件目录复制到真实组件目录错误", e);
  }
  if (had_old) {
    try {
      // The new folder is already in place, so a failure here is logged and the save still
      // succeeds.
      folder.RemoveAll(old);
    } catch (const std::exception& e) {
      logger::Errorf("删除真实组件目录错误: %s", e.what());
    }
  }
  return doc;
}

json::object Packages::Import(const std::string& project, const std::string& user_id, const std::string& folder,
                              zipio::Package& package) const {
  const paths::Layout& layout = library_->layout();
  paths::CheckConfigured(layout);
  paths::CheckProject(layout, project);
  std::string target = paths::Join({paths::UserFolder(layout, project, user_id), kCustomFolder});
  // With an empty folder name the package is unpacked straight into the user's custom component
  // folder.
  if (!folder.empty()) {
    // The name is checked before it is joined to the path, and a bad one is reported under the
    // same code as a bad package.
    errors::WithCode(frame::codes::kPackageRefused, [&] {
      paths::CheckName(folder);
    });
    target = paths::Join({target, folder});
  }
  errors::WithCode(frame::codes::kPackageRefused, [&] {
    zipio::UnpackInto(package, target);
  });
  const std::string shown = paths::Join({target, kDocument});
  std::string text;
  // O_NOFOLLOW makes the open fail if component.json is a symbolic link, so the text comes from a
  // file in the target folder itself.
  try {
    ::files::Fd fd = ::files::Dir::At(target).Open(kDocument, O_RDONLY | O_NOFOLLOW);
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
      if (n < 0) ::files::ThrowErrno("read");
      // A read may return less than the buffer holds, so only a zero marks the end of the file.
      if (n == 0) break;
      text.append(buffer.data(), static_cast<size_t>(n));
    }
  } catch (const std::exception& e) {
    Fail("获取组件[" + shown + "]数据错误", e);
  }
  return Document(text, shown);
}

}  // namespace component::logic
