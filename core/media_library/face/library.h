// The media library's logic: listings and searches of a project's three branches (the
// built-in library, the caller's own files, the project's files), the writes of the
// routes under "/core/mediaLibrary" with their log entries, and the file services of the
// custom components. Every path from a request passes the resolver of paths/.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media_library/face/file_server.h"
#include "core/media_library/face/paths.h"
#include "core/media_library/logic.h"
#include "lib/files/dir.h"
#include "lib/json/json.h"
#include "lib/zip/limits.h"

namespace oplog::logic {
class Log;
}

namespace media_library::logic {

// Who calls: the token's user and the caller's address.
struct Caller {
  std::string user_id;
  std::string remote_addr;
  bool admin = false;  // an administrator of the project (or root)
};

// One entry of a listing, search or flat list.
struct FileInfo {
  std::string name;
  bool is_dir = false;
  std::string path;       // front path
  std::string file_path;  // "/core/fileServer/..."
  int64_t size = 0;
  int64_t mtime = 0;
  std::string category;
  std::string file_source;  // "systemDefault", "userFile" or empty
};
json::array ToJson(const std::vector<FileInfo>& infos);

// One node of the folder tree.
struct DirNode {
  std::string name, path;
  std::vector<DirNode> child;
};
json::array ToJson(const std::vector<DirNode>& nodes);

// The category of a file by its extension ("img", "video", ...), or "undefined".
std::string FileCategory(std::string_view name);

struct Deps {
  paths::Layout layout;
  std::shared_ptr<const files::FileServer> files;
  std::shared_ptr<const oplog::logic::Log> log;  // may be null: nothing is logged
  zipio::Limits archive_limits{uint64_t{4} << 30, 100000, uint64_t{4} << 30, 1024};
};

class Library : public MediaLibrary {
 public:
  explicit Library(Deps deps);
  const paths::Layout& layout() const { return deps_.layout; }
  const files::FileServer& file_server() const { return *deps_.files; }

  // Listings. "The path codes" below are those paths::Resolve answers: codes::kNoStorage,
  // codes::kEmptyProject, codes::kRefusedPath.
  // Codes: the path codes, codes::kNoStorage also for a built-in library that cannot be read,
  // codes::kNoFolder (no such folder), codes::kNotFolder (a project path naming a file).
  std::vector<FileInfo> Query(std::string_view project, std::string_view user, std::string_view catalog) const;
  // Codes: the path codes. QueryAllFile and QueryAllDir answer the same.
  std::vector<FileInfo> FindByName(std::string_view project, std::string_view user, std::string_view name) const;
  std::vector<FileInfo> QueryAllFile(std::string_view project, std::string_view user, std::string_view category) const;
  std::vector<DirNode> QueryAllDir(std::string_view project, std::string_view user) const;
  // Codes: the path codes, codes::kListingFailed (a walk that failed).
  std::vector<FileInfo> QueryAllFileAndDir(std::string_view project) const;
  // Makes the project's shared folders and the user's default folders where missing.
  // Codes: the path codes.
  void CheckAndMkUserDir(std::string_view project, std::string_view user) const;

  // Writes; each answers or throws errors::ResponseError / std::exception. A write into the
  // built-in library while it is read-only is codes::kBuiltInReadOnly (Remove:
  // codes::kDefaultFolder), by a caller who is no administrator 401.
  // Codes: codes::kBuiltInReadOnly, the path codes, codes::kUploadFailed (the file not stored).
  std::string Upload(const ctx::Context& c, const std::string& project, const Caller& caller,
                     const std::string& catalog, const std::string& action, std::string_view file_name,
                     const ::files::Source& source) const;
  // Codes: codes::kNoStorage, codes::kEmptyProject, codes::kRefusedPath, codes::kUploadFailed.
  std::string UploadLoading(const std::string& project, const ::files::Source& source) const;
  // Codes: codes::kBlankFolderName, codes::kBuiltInNameReserved (a root folder named as the
  // built-in library), codes::kBuiltInReadOnly, the path codes, codes::kFolderUnread,
  // codes::kNameExists.
  void MkDir(const ctx::Context& c, const std::string& project, const Caller& caller, std::string catalog,
             std::string dir_name) const;
  // Codes: codes::kBuiltInReadOnly (also for a rename that failed), codes::kDefaultFolder (a
  // user's default folder), the path codes.
  void RenameFile(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& old_path,
                  const std::string& new_path) const;
  // Codes: codes::kBuiltInReadOnly, codes::kBuiltInCopy (the whole built-in library),
  // codes::kDefaultFolder, the path codes. CopyFile answers the same.
  void MoveFile(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& old_path,
                const std::string& new_path) const;
  void CopyFile(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& old_path,
                const std::string& new_path) const;
  // Codes: codes::kDefaultFolder (a built-in file or a default folder), the path codes,
  // codes::kWholeProjectDelete.
  void Remove(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& path,
              bool complete) const;
  // Archives: an upload unpacked into a folder of the project, an archive of the project
  // unpacked into a new folder beside it.
  // Codes: codes::kBlankFolderName, the path codes, codes::kUnknownArchiveKind,
  // codes::kBrokenArchive (a tar stream that cannot be read), codes::kRefusedPath also for an
  // entry's name.
  void UploadCompressFile(const ctx::Context& c, const std::string& project, const Caller& caller,
                          const std::string& category, std::string_view file_name, const ::files::Source& source) const;
  // Codes: the path codes, codes::kNoFile, codes::kUnpackTargetExists, codes::kUnknownArchiveKind,
  // then those of UploadCompressFile's unpacking.
  void CompressFile(const ctx::Context& c, const std::string& project, const Caller& caller,
                    const std::string& path) const;
  // The face of the record delete: the attachment path inside the project's library.
  void Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
              const std::string& remote_addr, const std::string& path, bool complete) const override;

  // The services of the custom components (no log).
  // Codes: codes::kNoStorage, codes::kRefusedPath (an address outside the file server).
  ::files::Fd GetFile(std::string_view address) const;
  // Codes: those of GetFile for the source, the path codes for the folder.
  std::string CopyFileInto(const std::string& project, const std::string& user, std::string_view source,
                           std::string_view target_folder) const;
  // Codes: the path codes.
  std::string SaveFile(const std::string& project, const std::string& user, std::string_view target_folder,
                       std::string_view file_name, const ::files::Source& source) const;

  // Stores a log entry of the media library (nothing when `diff` is empty); a failing store
  // is logged only.
  void WriteLog(const ctx::Context& c, const std::string& project, const Caller& caller, std::string_view type,
                const std::string& diff) const;

 private:
  paths::Place Resolve(std::string_view project, std::string_view user, std::string_view front) const {
    return paths::Resolve(deps_.layout, project, user, front);
  }
  // Refuses a write into the built-in library unless it is writable and the caller an
  // administrator.
  void CheckBuiltInWrite(const Caller& caller, std::initializer_list<std::string_view> fronts, int64_t code,
                         std::string_view message) const;
  void ProjectStep(std::string_view project) const;
  void UserStep(std::string_view project, std::string_view user) const;
  void Walk(const paths::Place& place, const std::string& front, const std::string& url, std::string_view source,
            bool skip_users, std::vector<FileInfo>* out) const;
  void Walks(std::string_view project, std::string_view user, std::vector<FileInfo>* out) const;

  Deps deps_;
};

}  // namespace media_library::logic
