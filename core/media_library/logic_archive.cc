// Archive upload into a folder of the project and unpacking in place, with their log
// entries.
#include "core/media_library/archives/archives.h"
#include "core/media_library/face/library.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"

namespace media_library::logic {

namespace {

// The folder an archive unpacks into in place: its path less the ending of its kind, in
// the letter case the name has it lower-cased; any other name leaves the folder holding it.
std::string FolderOf(const std::string& rel) {
  // The order matters: "a/site.tar.gz" must meet ".tar.gz" before ".gz", or the folder would be
  // "a/site.tar" instead of "a/site".
  for (std::string_view ending : {".tar.gz", ".tgz", ".gz", ".zip"}) {
    if (rel.ends_with(ending)) return rel.substr(0, rel.size() - ending.size());
  }
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

}  // namespace

// Unpacks the uploaded archive straight into the category's folder. Both handlers write a log
// entry and rethrow with a bare throw, so the caller still gets the original exception; a
// successful upload adds no entry here.
void Library::UploadCompressFile(const ctx::Context& c, const std::string& project, const Caller& caller,
                                 const std::string& category, std::string_view file_name,
                                 const ::files::Source& source) const {
  std::string diff;
  try {
    if (category.empty()) throw errors::New400Response(120100004, "目录名为空");
    const paths::Place folder = paths::ProjectPlace(deps_.layout, project, category);
    archives::Unpack(archives::KindOf(file_name), source, folder, archives::Existing::kReplace, deps_.archive_limits);
  } catch (const errors::ResponseError& e) {
    diff = e.code() == 120100004 ? "压缩文件上传到媒体库失败:目录名为空" : std::string(e.what());
    WriteLog(c, project, caller, "媒体库上传压缩文件", diff);
    throw;
  } catch (const std::exception& e) {
    WriteLog(c, project, caller, "媒体库上传压缩文件", e.what());
    throw;
  }
}

void Library::CompressFile(const ctx::Context& c, const std::string& project, const Caller& caller,
                           const std::string& path) const {
  // Writes the log entry from its destructor, so success and each throw below are covered alike.
  // It is declared first and therefore destroyed last, after the file is closed. WriteLog must not
  // let an exception out here, since a throwing destructor ends the process.
  struct Logged {
    const Library& library;
    const ctx::Context& c;
    const std::string& project;
    const Caller& caller;
    std::string diff;
    ~Logged() { library.WriteLog(c, project, caller, "媒体库解压文件", diff); }
  } logged{*this, c, project, caller, format::Sprintf("解压(%s)", path)};
  const paths::Place archive = paths::ProjectPlace(deps_.layout, project, path);
  std::optional<::files::Info> info = deps_.files->FileInfo(archive);
  // An empty `rel` is the project folder itself, which is no archive.
  if (!info || archive.rel.empty()) throw errors::New400Response(120100007, "文件不存在");
  paths::Place target = archive;
  target.rel = FolderOf(archive.rel);
  if (deps_.files->FileExist(target)) throw errors::New400Response(120100008, "解压到当前目录失败:已存在同名文件夹");
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  const std::string name = archive.rel.substr(archive.rel.rfind('/') + 1);
  const archives::Kind kind = archives::KindOf(name);
  if (kind == archives::Kind::kNone) throw errors::New400Response(120100006, "文件格式错误,非svg、.tar.gz、.zi格式");
  ::files::Fd fd = deps_.files->GetFile(archive);
  // The source borrows the descriptor, so `fd` has to stay alive until Unpack returns.
  archives::Unpack(kind, ::files::Source{fd.get(), 0, info->size, {}}, target, archives::Existing::kSkip,
                   deps_.archive_limits);
}

}  // namespace media_library::logic
