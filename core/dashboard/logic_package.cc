// Dashboard packages: the export of a dashboard with the media files it names, and the
// import of such a package into the project's media folder.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/dashboard/logic_impl.h"
#include "core/frame/errors.h"
#include "core/media_library/face/paths.h"
#include "lib/errors/response_error.h"
#include "lib/zip/reader.h"
#include "lib/zip/unpack.h"
#include "lib/zip/writer.h"

namespace dashboard::logic {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDocument = "dashboard.json";

struct MediaFile {
  fs::path path;
  std::string name;  // relative to the media folder, "/" separated
  uint64_t size = 0;
};

// The files below `folder` whose base name occurs in `text`, depth first with names in
// lexical order in each folder; links are neither followed nor packed.
void Walk(const fs::path& folder, const std::string& prefix, const std::string& text, std::vector<MediaFile>& out) {
  std::vector<fs::directory_entry> entries;
  for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    const std::string base = e.path().filename().string();
    const fs::file_status status = e.symlink_status();
    if (fs::is_directory(status)) {
      Walk(e.path(), prefix + base + "/", text, out);
    } else if (fs::is_regular_file(status) && text.find(base) != std::string::npos) {
      out.push_back({e.path(), prefix + base, static_cast<uint64_t>(fs::file_size(e.path()))});
    }
  }
}

// The project's media folder, as the media library decides it; a project id that is not
// one plain segment, or names a folder of the file server's own, is refused.
fs::path MediaFolder(const media_library::paths::Layout& media, const std::string& project) {
  media_library::paths::CheckProject(media, project);
  return fs::absolute(media_library::paths::ProjectFolder(media, project)).lexically_normal();
}

[[noreturn]] void Refused(std::exception_ptr cause) {
  throw errors::Wrap400Err(std::move(cause), frame::codes::kPackageRefused);
}

// Unpacks the package that `open` makes into the project's media folder and answers its
// document, with the project's id for the placeholder.
template <class Open>
json::object Unpacked(const Open& open, const media_library::paths::Layout& media, const std::string& project) {
  const fs::path folder = MediaFolder(media, project);
  std::optional<std::string> document;
  try {
    zipio::Package zip = open();
    document = zipio::UnpackInto(zip, folder.string(), kDocument);
  } catch (...) {
    Refused(std::current_exception());
  }
  if (!document) throw std::runtime_error("读取dashboard.json错误: 包中没有该文件");
  std::string& text = *document;
  const std::string placeholder = "__project_id__";
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + project.size())) {
    text.replace(at, placeholder.size(), project);
  }
  json::value doc = json::Parse(text);
  if (!doc.is_object()) throw std::runtime_error("dashboard.json不是画面文档");
  return std::move(doc.get_object());
}

}  // namespace

Dashboards::PackageWriter Dashboards::Export(const ctx::Context& c, const std::string& project,
                                             const std::string& user_id, const std::string& id,
                                             const std::string& password) const {
  std::string text = json::Marshal(Get(c, project, user_id, id));
  std::vector<MediaFile> files;
  const fs::path folder = MediaFolder(deps_.packages.media, project);
  if (fs::is_directory(fs::symlink_status(folder))) Walk(folder, "", text, files);

  uint64_t content = text.size(), names = std::string_view(kDocument).size();
  for (const auto& f : files) {
    content += f.size;
    names += f.name.size();
  }
  if (!zipio::FitsPlainZip(files.size() + 1, content, names)) {
    throw errors::New400Response(frame::codes::kPackageRefused, "画面包超过压缩包格式的上限: %d 个文件, %d 字节",
                                 static_cast<int64_t>(files.size() + 1), static_cast<int64_t>(content));
  }
  return [text = std::move(text), files = std::move(files), password](const PackageSink& sink) {
    zipio::StreamWriter zip(sink);
    zip.Begin(kDocument, password);
    zip.Write(text);
    std::vector<char> buffer(1 << 16);
    for (const auto& f : files) {
      std::ifstream in(f.path, std::ios::binary);
      if (!in) throw std::runtime_error("打开图片[" + f.name + "]错误");
      zip.Begin(f.name, password);
      while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) zip.Write(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
      }
      if (in.bad()) throw std::runtime_error("读取图片[" + f.name + "]错误");
    }
    zip.Close();
  };
}

json::object Dashboards::Import(const ctx::Context&, const std::string& project, std::string package,
                                const std::string& password) const {
  return Unpacked([&] { return zipio::Package(std::move(package), password, deps_.packages.limits); },
                  deps_.packages.media, project);
}

json::object Dashboards::Import(const ctx::Context&, const std::string& project, const zipio::FileStretch& package,
                                const std::string& password) const {
  return Unpacked([&] { return zipio::Package(package, password, deps_.packages.limits); }, deps_.packages.media,
                  project);
}

std::string Dashboards::FetchPackage(const std::string& url) const { return packages::Fetch(url, deps_.packages.fetch); }

}  // namespace dashboard::logic
