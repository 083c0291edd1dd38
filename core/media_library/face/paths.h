// Where the media library keeps its files, and the one resolver of every path that comes
// with a request. A front path names one of three branches: "内置资源" the built-in library
// shared by every project, "我的文件" the caller's own folder, anything else the project's
// folder. The resolver gives the branch's base folder and a clean relative path below it,
// or refuses the path (400, codes::kRefusedPath, naming it): no ".." segment, no "\", NUL or
// other control character. A leading "/" and empty or "." segments collapse. The project
// branch never reaches the user-files folder: each user reaches his own through "我的文件".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/media_library/errors.h"

namespace media_library::paths {

inline constexpr std::string_view kBuiltInName = "内置资源";
inline constexpr std::string_view kUserName = "我的文件";
inline constexpr std::string_view kFileServerUrl = "/core/fileServer";

// The settings the layout reads.
struct Layout {
  std::string file_server;         // the folder served under "/core/fileServer"
  std::string media_library_path;  // the projects' libraries, below file_server
  std::string system_default;      // the built-in library, below file_server
  std::string user_files_path;     // the users' folders inside each project's folder
  bool default_mod = false;        // the built-in library may be changed
  // The file server's own folders at its top, the SVG library's among them when it lies
  // there (naming::FileServerTrees): no project's category media may go there.
  std::vector<std::string> own_trees{};
};

enum class Branch { kBuiltIn, kUser, kProject };

// A place on disk: a base folder the settings name and a clean path below it ("" is the
// base itself).
struct Place {
  Branch branch = Branch::kProject;
  std::string base;
  std::string rel;
  // base and rel joined.
  std::string Disk() const;
  // The place of `name` (one plain segment) inside this one.
  // Codes: codes::kRefusedPath.
  Place Child(std::string_view name) const;
};

// Joins the non-empty parts with "/" (no cleaning: each part is clean already).
std::string Join(std::initializer_list<std::string_view> parts);

// The text without surrounding white space, as the routes read their names and paths.
std::string Trim(std::string_view text);
// A relative path from a request, cleaned; refuses the forms above.
// Codes: codes::kRefusedPath.
std::string CleanRelative(std::string_view text);
// A name that becomes one segment of a path (upload, folder, category, chunk file):
// never "", "." or "..", no "/" and none of the refused characters.
// Codes: codes::kRefusedPath.
void CheckName(std::string_view name);
// Throws 400/codes::kNoStorage "未配置本地储存路径" while the `FileServer` folder is not set.
// Codes: codes::kNoStorage.
void CheckConfigured(const Layout& layout);
// A project id from a request: empty is codes::kEmptyProject "项目ID为空"; one that is not one plain
// segment, or names a folder of the file server's own (the libraries, "loadingImg", the
// SVG library inside it), is refused.
// Codes: codes::kEmptyProject, codes::kRefusedPath.
void CheckProject(const Layout& layout, std::string_view project);

Branch BranchOf(std::string_view front);
std::string ProjectFolder(const Layout& layout, std::string_view project);
// Codes: codes::kRefusedPath (a user id that is no plain segment).
std::string UserFolder(const Layout& layout, std::string_view project, std::string_view user);
std::string BuiltInFolder(const Layout& layout);

// The place of a front path (the project and the caller checked).
// Codes: codes::kNoStorage, codes::kEmptyProject, codes::kRefusedPath. ProjectPlace and UrlPath
// answer the same.
Place Resolve(const Layout& layout, std::string_view project, std::string_view user, std::string_view front);
// A folder path below the project folder taken as it is given (no branch names mapped),
// refused as the project branch refuses it.
Place ProjectPlace(const Layout& layout, std::string_view project, std::string_view text);
// The same place relative to the `FileServer` folder, as the file URL carries it after
// "/core/fileServer/".
std::string UrlPath(const Layout& layout, std::string_view project, std::string_view user, std::string_view front);
// The place under the `FileServer` folder of an address that begins "/core/fileServer/";
// anything else is refused.
// Codes: codes::kNoStorage, codes::kRefusedPath.
Place FromFileUrl(const Layout& layout, std::string_view address);

}  // namespace media_library::paths
