/*
 * Stores uploaded media in one folder per project and category, answers the file's URL, and lists
 * icon folders. The uploads share their first steps: trim the category, let Folder check layout,
 * project and category, and cut the sent name to its last element. They differ in the stored name
 * and in what happens when that name is taken. GetIcon builds its folder itself, from the category
 * alone.
 */
#include "core/media/logic.h"

#include <algorithm>
#include <cctype>

#include "core/media/errors.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/naming/store_names.h"

namespace media::logic {

namespace paths = media_library::paths;

namespace {

// 5 * 1024 * 1024 bytes. The comparison in Upload is strict, so a sound of exactly this size still
// passes.
constexpr int64_t kSoundLimit = 5242880;


// The last path element of the name the form part carries.
std::string OwnName(std::string_view name) {
  // Both separators count: "C:\a\b.mp3" and "a/b.mp3" each give "b.mp3".
  if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  paths::CheckName(name);
  return std::string(name);
}

// Uses the same CategoryRelative as Folder, so the URL and the place on disk stay in step.
std::string Url(const std::string& project, const std::string& category, const std::string& name) {
  return naming::FileServerUrl(naming::CategoryRelative(project, category) + "/" + name);
}

}  // namespace

Media::Media(paths::Layout layout, std::shared_ptr<const media_library::files::FileServer> files)
    : layout_(std::move(layout)), files_(std::move(files)) {}

// Expects a category that is already trimmed, since it is checked and used exactly as given.
paths::Place Media::Folder(const std::string& project, const std::string& category) const {
  paths::CheckConfigured(layout_);
  paths::CheckProject(layout_, project);
  paths::CheckName(category);
  paths::Place folder;
  folder.base = layout_.file_server;
  folder.rel = naming::CategoryRelative(project, category);
  return folder;
}

std::string Media::Upload(const std::string& project, std::string category, std::string_view file_name,
                          const ::files::Source& source) const {
  category = paths::Trim(category);
  const paths::Place folder = Folder(project, category);
  const std::string name = OwnName(file_name);
  files_->MkDir(folder);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) throw errors::New400Response(codes::kNoFileSuffix, "文件名后缀未找到");
  // Takes the last dot, dot included: "a.tar.gz" gives ".gz".
  const std::string ext = name.substr(dot);
  std::string upper = ext;
  // Only this copy is upper-cased, for the comparison; the stored name keeps the extension as
  // sent. The unsigned char matters because toupper is undefined for negative values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  if ((upper == ".MP3" || upper == ".WAV") && source.size > kSoundLimit) {
    throw errors::New400Response(codes::kFileTooLarge, "文件大于5M");
  }
  const std::string stored = crypto::NewUUID() + ext;
  files_->UploadFixed(folder, stored, source, "");
  return Url(project, category, stored);
}

std::string Media::UploadFixed(const std::string& project, std::string category, std::string_view file_name,
                               const ::files::Source& source) const {
  category = paths::Trim(category);
  const paths::Place folder = Folder(project, category);
  const std::string name = OwnName(file_name);
  try {
    files_->MkDir(folder);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("创建目录失败,") + e.what());
  }
  // Refuses a taken name before any bytes are written. Another upload can still take it between
  // this check and the write, which the catch below covers.
  if (files_->FileExist(folder.Child(name))) throw errors::New400Response(codes::kFileExists, "文件创建失败,文件存在");
  try {
    files_->UploadFixed(folder, name, source, "");
  } catch (const std::runtime_error& e) {
    // Taken meanwhile by another upload.
    if (std::string_view(e.what()) == "文件创建失败,文件存在") {
      // The case is told by the exact message text, so rewording it in the file server would let
      // the error pass without this code.
      throw errors::New400Response(codes::kFileExists, "文件创建失败,文件存在");
    }
    throw;
  }
  return Url(project, category, name);
}

std::string Media::ReplaceUploadFixed(const std::string& project, std::string category, std::string_view file_name,
                                      const ::files::Source& source) const {
  category = paths::Trim(category);
  const paths::Place folder = Folder(project, category);
  const std::string name = OwnName(file_name);
  files_->MkDir(folder);
  files_->UploadFixed(folder, name, source, "cover");
  return Url(project, category, name);
}

json::array Media::GetIcon(std::string category) const {
  category = paths::Trim(category);
  json::array out;
  try {
    paths::CheckConfigured(layout_);
    paths::CheckName(category);
    paths::Place folder;
    folder.base = layout_.file_server;
    folder.rel = category;
    for (const media_library::files::Entry& e : files_->ReadDir(folder)) {
      if (e.dir) continue;
      out.emplace_back(json::object{{"url", "/core/fileServer/" + category + "/" + e.name}, {"fileName", e.name},
                                    {"size", e.size}});
    }
  } catch (const std::exception& e) {
    logger::Errorf("读取icon错误, %s", e.what());
    // Entries gathered before the failure are dropped, so a caller gets the full list or an empty
    // one.
    return {};
  }
  return out;
}

}  // namespace media::logic
