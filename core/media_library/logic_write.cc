// The writes of the routes under "/core/mediaLibrary" and their log entries, the loading
// image, and the file services of the custom components.
#include <algorithm>
#include <cctype>

#include "core/media_library/face/library.h"
#include "core/oplog/logic.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace media_library::logic {

namespace {


// Matches the three folder names exactly, so entries beneath them, such as "我的文件/自定义组件/a", can
// still be renamed, moved, copied or deleted.
bool IsDefaultUserFolder(std::string_view front) {
  return front == "我的文件" || front == "我的文件/自定义组件" || front == "我的文件/驱动模板";
}

// Hands the entry over when the operation returns, on every path.
class PendingLog {
 public:
  // Apart from diff the object holds only references and a view, so the library, context, project
  // and caller must outlive it. Each operation declares it first, which makes its destructor run
  // after the other locals are gone.
  PendingLog(const Library& library, const ctx::Context& c, const std::string& project, const Caller& caller,
             std::string_view type)
      : library_(library), c_(c), project_(project), caller_(caller), type_(type) {}
  // Runs during stack unwinding as well, so a refused or failed operation still writes whatever
  // diff holds at that moment. An empty diff writes nothing, which makes the point where an
  // operation fills diff decide which outcomes are logged.
  ~PendingLog() { library_.WriteLog(c_, project_, caller_, type_, diff); }
  std::string diff;

 private:
  const Library& library_;
  const ctx::Context& c_;
  const std::string& project_;
  const Caller& caller_;
  std::string_view type_;
};

}  // namespace

// The dependencies are moved in, so the caller has to take its own copies of the layout and the
// file service beforehand.
Library::Library(Deps deps) : deps_(std::move(deps)) {}

void Library::WriteLog(const ctx::Context& c, const std::string& project, const Caller& caller, std::string_view type,
                       const std::string& diff) const {
  // An empty diff means there is nothing to report, and a library built without a log skips the
  // entry quietly.
  if (diff.empty() || !deps_.log) return;
  // PendingLog calls this from its destructor, where an escaping exception would end the process.
  // A failed save is therefore only written to the program's log, and the file operation keeps its
  // own result.
  try {
    json::object doc;
    doc["type"] = type;
    doc["message"] = type;
    doc["remoteAddr"] = caller.remote_addr;
    doc["user"] = json::object{{"id", caller.user_id}};
    doc["diff"] = diff;
    entity::Row row = entity::LogSchema().ToEntity(doc);
    deps_.log->Create(c, project, &row);
  } catch (const std::exception& e) {
    logger::Errorf("项目[%s]保存操作日志失败:%s", project, e.what());
  }
}

// Passes every front path outside the built-in branch. For one inside it, a switched-off
// default_mod refuses everybody, administrators included, with the caller's code and message; with
// it switched on, a non-administrator gets ErrNoPerm. Operations with a source and a target pass
// both, since either side may lie in the built-in library.
void Library::CheckBuiltInWrite(const Caller& caller, std::initializer_list<std::string_view> fronts, int64_t code,
                                std::string_view message) const {
  logger::Debugf("媒体库: cannotModDefaultFiles:%s", fronts.size() > 0 ? std::string(*fronts.begin()) : "");
  for (std::string_view front : fronts) {
    // BranchOf reads the prefix the same way Resolve does, so check and resolution agree: "内置资源/a"
    // is built-in for both, while "/内置资源/a" is a project path for both.
    if (paths::BranchOf(front) != paths::Branch::kBuiltIn) continue;
    if (!deps_.layout.default_mod) throw errors::New400Response(code, "%s", std::string(message));
    // The built-in library is every project's: only an administrator changes it.
    if (!caller.admin) throw errors::ErrNoPerm;
  }
}

// Stores one file in the folder named by catalog and returns the address under which it is served.
// The name in that address is the one UploadFixed returns, while the log entry carries the name
// that was sent.
std::string Library::Upload(const ctx::Context& c, const std::string& project, const Caller& caller,
                            const std::string& catalog, const std::string& action, std::string_view file_name,
                            const ::files::Source& source) const {
  PendingLog log(*this, c, project, caller, "媒体库上传文件");
  CheckBuiltInWrite(caller, {catalog}, 120100009, "不支持修改内置资源");
  const paths::Place folder = Resolve(project, caller.user_id, catalog);
  std::string_view own = file_name;
  // Some clients send a whole path as the file name. Only the part after the last slash or
  // backslash is kept, so "C:\pics\a.png" becomes "a.png"; a name ending in a separator becomes
  // empty and is refused by CheckName.
  if (size_t slash = own.find_last_of("/\\"); slash != std::string_view::npos) own.remove_prefix(slash + 1);
  paths::CheckName(own);
  std::string stored;
  try {
    stored = deps_.files->UploadFixed(folder, own, source, action);
  } catch (const errors::ResponseError&) {
    throw;
  } catch (const std::exception& e) {
    log.diff = format::Sprintf("文件上传到媒体库失败:%s", e.what());
    throw errors::Wrap400Err(std::current_exception(), 120100001);
  }
  log.diff = format::Sprintf("上传(%s)到媒体库(%s)", std::string(own), catalog.empty() ? std::string("所有文件") : catalog);
  // UrlPath turns the front path into the path below the file server. With system_default
  // "default", catalog "内置资源/icons" and stored name "a.png" give
  // "/core/fileServer/default/icons/a.png".
  return "/core/fileServer/" + paths::Join({paths::UrlPath(deps_.layout, project, caller.user_id, catalog), stored});
}

std::string Library::UploadLoading(const std::string& project, const ::files::Source& source) const {
  // The place below is put together by hand instead of through Resolve, so both checks Resolve
  // would make are called here. CheckProject also guarantees that the project is a single path
  // segment before it becomes a file name.
  paths::CheckConfigured(deps_.layout);
  paths::CheckProject(deps_.layout, project);
  const std::string name = project + ".gif";
  paths::Place place;
  place.base = deps_.layout.file_server;
  place.rel = "loadingImg/" + name;
  errors::WithCode(120100001, [&] {
    paths::Place folder = place;
    folder.rel = "loadingImg";
    // The folder is created before the image is written into it. There is one image per project,
    // "p1" giving "loadingImg/p1.gif", so a new upload takes the place of the last one.
    deps_.files->MkDir(folder);
    deps_.files->Replace(place, source);
  });
  return "/core/fileServer/loadingImg/" + name;
}

// Creates one folder inside catalog. Both strings are taken by value because they are trimmed
// here.
void Library::MkDir(const ctx::Context& c, const std::string& project, const Caller& caller, std::string catalog,
                    std::string dir_name) const {
  PendingLog log(*this, c, project, caller, "媒体库新建目录");
  // Filled before the checks, so a refused attempt is logged too, with the name as it was sent.
  log.diff = "创建文件夹" + dir_name;
  if (dir_name.empty()) throw errors::New400Response(120100004, "要创建的目录名为空");
  if (catalog.empty() && dir_name == paths::kBuiltInName) {
    throw errors::New400Response(120100010, "根目录中不能新建名为内置资源的文件夹");
  }
  // Trimming comes before the built-in check and Resolve, so both judge the same text: " 内置资源"
  // with a leading blank counts as the built-in branch in each.
  catalog = paths::Trim(catalog);
  dir_name = paths::Trim(dir_name);
  CheckBuiltInWrite(caller, {catalog}, 120100009, "不支持修改内置资源");
  const paths::Place folder = Resolve(project, caller.user_id, catalog);
  // A name of blanks only names the folder itself: nothing is made.
  if (dir_name.empty()) return;
  // Child accepts a single segment only, so "a/b" is refused and no nested folders can be made in
  // one call.
  const paths::Place target = folder.Child(dir_name);
  std::optional<::files::Info> there;
  there = errors::WithCode(120100011, [&] { return deps_.files->FileInfo(target); });
  if (there) throw errors::New400Response(120100012, "已存在相同名称的文件或目录");
  deps_.files->MkDir(target);
}

void Library::RenameFile(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& old_path, const std::string& new_path) const {
  PendingLog log(*this, c, project, caller, "媒体库重命名文件");
  CheckBuiltInWrite(caller, {old_path, new_path}, 120100009, "不支持修改内置资源");
  if (IsDefaultUserFolder(old_path)) throw errors::New400Response(120100023, "不支持修改用户默认文件夹");
  const paths::Place from = Resolve(project, caller.user_id, old_path);
  const paths::Place to = Resolve(project, caller.user_id, new_path);
  try {
    deps_.files->RenameFile(from, to);
  } catch (const std::exception&) {
    throw errors::New400Response(120100009, "不支持修改内置资源");
  }
  // Reached only after the rename has succeeded; a refused rename leaves no entry.
  log.diff = format::Sprintf("重命名文件(%s)为(%s)", old_path, new_path);
}

void Library::MoveFile(const ctx::Context& c, const std::string& project, const Caller& caller,
                       const std::string& old_path, const std::string& new_path) const {
  PendingLog log(*this, c, project, caller, "媒体库移动文件");
  // Set before the checks, unlike in RenameFile and CopyFile, so the entry is written even when
  // the move is refused or fails. An empty target is shown as "我的文件" in the text.
  log.diff = format::Sprintf("移动文件(%s)到(%s)", old_path, new_path.empty() ? std::string("我的文件") : new_path);
  CheckBuiltInWrite(caller, {old_path, new_path}, 120100009, "不支持修改内置资源");
  // Entries below the built-in root may be moved by those who pass the check above, but the root
  // itself may not.
  if (old_path == paths::kBuiltInName) throw errors::New400Response(120100015, "不支持整体复制内置资源");
  if (IsDefaultUserFolder(old_path)) throw errors::New400Response(120100023, "不支持修改用户默认文件夹");
  deps_.files->MoveFile(Resolve(project, caller.user_id, old_path), Resolve(project, caller.user_id, new_path));
}

void Library::CopyFile(const ctx::Context& c, const std::string& project, const Caller& caller,
                       const std::string& old_path, const std::string& new_path) const {
  PendingLog log(*this, c, project, caller, "媒体库复制文件");
  CheckBuiltInWrite(caller, {old_path, new_path}, 120100009, "不支持修改内置资源");
  if (old_path == paths::kBuiltInName) throw errors::New400Response(120100015, "不支持整体复制内置资源");
  if (IsDefaultUserFolder(old_path)) throw errors::New400Response(120100023, "不支持修改用户默认文件夹");
  const std::string name =
      deps_.files->CopyFile(Resolve(project, caller.user_id, old_path), Resolve(project, caller.user_id, new_path));
  // The name is known only once the copy has returned it, so the entry is composed last: target
  // "a" and name "b.png" are logged as "a/b.png".
  log.diff = format::Sprintf("复制文件(%s)到(%s)", old_path,
                             new_path.empty() ? std::string("我的文件") : paths::Join({new_path, name}));
}

// Checks the path, then deletes it for good when complete is set. The checks run first, so a
// forbidden path is refused even if nothing would be deleted.
void Library::Remove(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& path,
                     bool complete) const {
  PendingLog log(*this, c, project, caller, "媒体库删除文件");
  if (paths::BranchOf(path) == paths::Branch::kBuiltIn) {
    CheckBuiltInWrite(caller, {path}, 120100023, "不能删除内置资源文件");
  }
  if (IsDefaultUserFolder(path)) throw errors::New400Response(120100023, "不能删除用户默认文件夹");
  // There is no recycle bin: a delete that is not complete changes nothing.
  if (!complete) return;
  const paths::Place place = Resolve(project, caller.user_id, path);
  // An empty rel means the path is the root of its branch. This stops "" and "/", which would take
  // the whole project folder, and also "内置资源" and "我的文件/", whose remainder cleans to nothing.
  if (place.rel.empty()) {
    logger::Errorf("禁止彻底删除项目全部文件");
    throw errors::New400Response(120100024, "禁止彻底删除项目全部文件,请检查删除路径");
  }
  logger::Warnf("彻底删除文件path:%s", path);
  logger::Warnf("彻底删除文件:%s", place.Disk());
  deps_.files->DeleteFile(place);
  log.diff = format::Sprintf("彻底删除文件(%s)", path);
}

void Library::Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     const std::string& remote_addr, const std::string& path, bool complete) const {
  // The caller is built without administrator rights, so a built-in path is refused through this
  // entry whatever default_mod says. The temporary lives until Remove has returned, which is long
  // enough for the log entry that refers to it.
  Remove(c, project, Caller{user_id, remote_addr, false}, path, complete);
}

::files::Fd Library::GetFile(std::string_view address) const {
  return deps_.files->GetFile(paths::FromFileUrl(deps_.layout, address));
}

std::string Library::CopyFileInto(const std::string& project, const std::string& user, std::string_view source,
                                  std::string_view target_folder) const {
  const paths::Place from = paths::FromFileUrl(deps_.layout, source);
  const paths::Place into = Resolve(project, user, target_folder);
  // FromFileUrl never returns an empty rel. "media/p1/a.png" gives "a.png"; without a slash rfind
  // returns npos, npos + 1 wraps to 0 and the whole text is the name.
  const std::string name = from.rel.substr(from.rel.rfind('/') + 1);
  const paths::Place there = into.Child(name);
  if (deps_.files->FileExist(there)) {
    try {
      deps_.files->DeleteFile(there);
    } catch (const std::exception& e) {
      // A failed delete is not final: it is logged, and the copy below is still attempted and
      // decides the outcome.
      logger::Errorf("删除文件(%s)失败:%s", there.Disk(), e.what());
    }
  }
  return deps_.files->CopyFile(from, into);
}

// Stores a file with the fixed action "cover" and writes no operation log. The address it returns
// has the form that GetFile and CopyFileInto take.
std::string Library::SaveFile(const std::string& project, const std::string& user, std::string_view target_folder,
                              std::string_view file_name, const ::files::Source& source) const {
  const paths::Place folder = Resolve(project, user, target_folder);
  const std::string stored = deps_.files->UploadFixed(folder, file_name, source, "cover");
  return "/core/fileServer/" + paths::Join({paths::UrlPath(deps_.layout, project, user, target_folder), stored});
}

}  // namespace media_library::logic
