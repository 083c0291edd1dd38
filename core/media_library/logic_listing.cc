// The read side: the folder listing with its root entries, the three walks of the search
// and the flat list, and the folder tree.
#include <time.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

#include "core/media_library/face/library.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/naming/store_names.h"

namespace media_library::logic {

namespace {

// ProjectStep creates the two shared folders and UserStep the other two. These are names on disk:
// a changed constant does not rename folders that exist.
constexpr std::string_view kSharedComponents = "共享自定义组件";
constexpr std::string_view kSharedDrivers = "共享驱动模板";
constexpr std::string_view kComponents = "自定义组件";
constexpr std::string_view kDrivers = "驱动模板";

// RFC 3339 in the server's local time with whole seconds ("Z" for UTC).
std::string ModTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = buf;
  const long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  // The sign is taken off first, because division and remainder of a negative offset would both be
  // negative. An offset of -12600 seconds gives 210 minutes and "-03:30"; 19800 gives "+05:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return out + buf;
}

std::string Url(std::initializer_list<std::string_view> parts) {
  std::string joined = paths::Join(parts);
  // The slash is added only when something follows, so empty parts give the bare server address.
  return std::string(paths::kFileServerUrl) + (joined.empty() ? "" : "/" + joined);
}

// The category comes from the name even for a folder, so a folder called "a.zip" is "compressed".
// Callers that want files must test `is_dir`.
FileInfo InfoOf(const files::Entry& e, std::string path, std::string url, std::string_view source) {
  return FileInfo{e.name, e.dir, std::move(path), std::move(url), e.size, e.mtime, FileCategory(e.name),
                  std::string(source)};
}

// Fills in just the base and the relative path, for folders the code has worked out itself; paths
// that come from a request go through Resolve instead, which also sets the branch.
paths::Place PlaceAt(const std::string& base, std::string rel = {}) {
  paths::Place p;
  p.base = base;
  p.rel = std::move(rel);
  return p;
}

[[noreturn]] void NotFound() { throw errors::New400Response(120100021, "未找到此目录"); }

// The folder inside a project's folder that holds the users' own folders. Listings compare entry
// names with it to keep those folders out of the project's entries.
std::string UsersFolderName(const paths::Layout& layout) { return paths::CleanRelative(layout.user_files_path); }

}  // namespace

// Looks at the text from the last dot on, lower-cased: "Photo.JPG" is "img" and "site.tar.gz" is
// "compressed" through ".gz". A name without a dot or with an unlisted ending is "undefined". The
// table is built once, on the first call.
std::string FileCategory(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> kByExtension = [] {
    std::map<std::string, std::string, std::less<>> m;
    const std::pair<const char*, std::vector<const char*>> table[] = {
        {"img", {".bpm", ".exif", ".gif", ".jpeg", ".jpg", ".pcd", ".png", ".svg", ".webp"}},
        {"video", {".3gp", ".avl", ".flv", ".m4v", ".mov", ".mp4", ".rmvb", ".vob", ".wmv"}},
        {"audio", {".aac", ".ape", ".flac", ".mp3", ".opus", ".wav"}},
        {"document", {".csv", ".doc", ".docx", ".pdf", ".ppt", ".pptx", ".txt", ".xls", ".xlsx", ".xlx"}},
        {"font", {".eot", ".fon", ".font", ".otf", ".ttc", ".ttf", ".woff"}},
        {"3d", {".fbx", ".glb", ".gltf", ".mtl", ".obj", ".ply"}},
        {"compressed", {".7z", ".bz", ".bz2", ".gz", ".rar", ".tar", ".tgz", ".zip"}},
    };
    for (const auto& [category, extensions] : table) {
      for (const char* ext : extensions) m[ext] = category;
    }
    return m;
  }();
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "undefined";
  std::string ext(name.substr(dot));
  // The unsigned char parameter matters: names may hold non-ASCII bytes, and tolower is undefined
  // for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  auto it = kByExtension.find(ext);
  return it == kByExtension.end() ? "undefined" : it->second;
}

// `path` is the entry's place in the library, which clients send back in later requests, while
// `filePath` is its address on the file server.
json::array ToJson(const std::vector<FileInfo>& infos) {
  json::array out;
  out.reserve(infos.size());
  for (const FileInfo& i : infos) {
    json::object o;
    o["name"] = i.name;
    o["isDir"] = i.is_dir;
    o["path"] = i.path;
    o["filePath"] = i.file_path;
    o["size"] = i.size;
    o["modTime"] = ModTime(i.mtime);
    o["category"] = i.category;
    o["fileSource"] = i.file_source;
    out.emplace_back(std::move(o));
  }
  return out;
}

json::array ToJson(const std::vector<DirNode>& nodes) {
  json::array out;
  for (const DirNode& n : nodes) {
    json::object o;
    o["name"] = n.name;
    o["path"] = n.path;
    // A folder without subfolders has no "child" key at all, which is also where the recursion
    // ends.
    if (!n.child.empty()) o["child"] = ToJson(n.child);
    out.emplace_back(std::move(o));
  }
  return out;
}

// Runs its steps only while the project folder is missing, so a shared folder removed later is not
// made again. The project folder has no step of its own; it comes into being with its subfolders.
void Library::ProjectStep(std::string_view project) const {
  const std::string folder = paths::ProjectFolder(deps_.layout, project);
  if (deps_.files->FileExist(PlaceAt(folder))) return;
  for (std::string_view shared : {kSharedComponents, kSharedDrivers}) {
    const paths::Place p = PlaceAt(folder, std::string(shared));
    logger::Warnf(shared == kSharedComponents ? "创建项目(%s)共享自定义组件目录(%s)" : "创建项目(%s)共享驱动模板(%s)",
                  project, p.Disk());
    deps_.files->MkDir(p);
  }
}

void Library::UserStep(std::string_view project, std::string_view user) const {
  const std::string folder = paths::UserFolder(deps_.layout, project, user);
  if (deps_.files->FileExist(PlaceAt(folder))) return;
  // The empty name stands for the user folder itself and comes first, ahead of the two folders
  // inside it.
  const std::pair<std::string, const char*> steps[] = {
      {"", "创建用户文件夹错误"},
      {std::string(kComponents), "创建用户文件夹自定义组件错误"},
      {std::string(kDrivers), "创建用户文件夹驱动模板错误"},
  };
  for (const auto& [sub, failure] : steps) {
    try {
      deps_.files->MkDir(PlaceAt(folder, sub));
    } catch (const std::exception&) {
      // Replaces the cause with the text of the step that failed; the original message is not
      // kept.
      throw std::runtime_error(failure);
    }
  }
}

// The checks come first, so a refused project leaves no folder behind. ProjectStep must precede
// UserStep: the user's folder lies inside the project's, and making it first would let ProjectStep
// find the project folder and skip the shared ones.
void Library::CheckAndMkUserDir(std::string_view project, std::string_view user) const {
  paths::CheckConfigured(deps_.layout);
  paths::CheckProject(deps_.layout, project);
  logger::Debugf("未配置储存类型, 默认使用本地文件储存");
  ProjectStep(project);
  UserStep(project, user);
}

// Lists one folder, without descending. The root is put together from the built-in library, the
// user's folder and the project's own entries; any other catalog is resolved to one of three
// branches, which differ in path prefix, address and source label.
std::vector<FileInfo> Library::Query(std::string_view project, std::string_view user, std::string_view catalog) const {
  const paths::Layout& layout = deps_.layout;
  paths::CheckConfigured(layout);
  paths::CheckProject(layout, project);
  logger::Debugf("未配置储存类型, 默认使用本地文件储存");
  const std::string project_rel = naming::MediaLibraryRelative(paths::CleanRelative(layout.media_library_path), project);
  const std::string users = UsersFolderName(layout);
  const std::string system = paths::CleanRelative(layout.system_default);
  std::vector<FileInfo> out;

  // An entry gets two names here: `front` leads its library path and `url_base` its address. For a
  // user's file the path starts with kUserName, while the address runs through the project, the
  // users' folder and the user id.
  auto list = [&](const paths::Place& place, const std::string& front, const std::string& url_base,
                  std::string_view source, bool skip_users) {
    for (const files::Entry& e : deps_.files->ReadDir(place)) {
      if (skip_users && e.name == users) continue;
      out.push_back(InfoOf(e, paths::Join({front, e.name}), Url({url_base, e.name}), source));
    }
  };

  if (catalog.empty() || catalog == "/") {
    const std::string built_in = paths::BuiltInFolder(layout);
    std::optional<::files::Info> lib;
    // A lookup that throws is reported as storage not configured. A built-in folder that is merely
    // absent, or is not a folder, just leaves its entry out of the root.
    try {
      lib = deps_.files->FileInfo(PlaceAt(built_in));
    } catch (const std::exception&) {
      throw errors::New400Response(paths::kNoStorage, "未配置本地储存路径");
    }
    if (lib && lib->dir) {
      out.push_back(FileInfo{std::string(paths::kBuiltInName), true, std::string(paths::kBuiltInName), Url({system}),
                             lib->size, lib->mtime, "undefined", "systemDefault"});
    }
    // Done before anything of the project is read, so the first visit already shows the new
    // folders.
    ProjectStep(project);
    UserStep(project, user);
    const std::string user_folder = paths::UserFolder(layout, project, user);
    std::optional<::files::Info> mine = deps_.files->FileInfo(PlaceAt(user_folder));
    if (mine && mine->dir) {
      out.push_back(FileInfo{std::string(paths::kUserName), true, std::string(paths::kUserName),
                             Url({project_rel, users, user}), mine->size, mine->mtime, "undefined",
                             "systemDefault"});
    }
    // The users' folder is skipped here, since the caller's own part of it was added above and the
    // rest belongs to other users.
    list(PlaceAt(paths::ProjectFolder(layout, project)), "", project_rel, "", true);
    return out;
  }

  const paths::Place place = Resolve(project, user, catalog);
  switch (place.branch) {
    case paths::Branch::kBuiltIn: {
      if (!deps_.files->FileExist(PlaceAt(place.base))) NotFound();
      for (const files::Entry& e : deps_.files->ReadDir(place)) {
        if (e.name == users) continue;
        out.push_back(InfoOf(e, paths::Join({std::string(paths::kBuiltInName), place.rel, e.name}),
                             Url({system, place.rel, e.name}), "systemDefault"));
      }
      return out;
    }
    case paths::Branch::kUser: {
      // Creates the user's folders before the test, so a first visit finds its own root and
      // NotFound is left for a missing subfolder.
      CheckAndMkUserDir(project, user);
      if (!deps_.files->FileExist(place)) NotFound();
      list(place, paths::Join({std::string(paths::kUserName), place.rel}),
           paths::Join({project_rel, users, user, place.rel}), "userFile", false);
      return out;
    }
    case paths::Branch::kProject:
      break;
  }
  std::optional<::files::Info> info = deps_.files->FileInfo(place);
  // A missing path and a path that names a file get different codes, 120100021 and 120100022.
  if (!info) NotFound();
  if (!info->dir) throw errors::New400Response(120100022, "路径非文件夹");
  for (const files::Entry& e : deps_.files->ReadDir(place)) {
    out.push_back(InfoOf(e, paths::Join({place.rel, e.name}), Url({project_rel, place.rel, e.name}), ""));
  }
  return out;
}

// Goes depth first and puts a folder ahead of its contents. Entries are appended to `out` without
// clearing it, which lets Walks gather three trees in one list.
void Library::Walk(const paths::Place& place, const std::string& front, const std::string& url, std::string_view source,
                   bool skip_users, std::vector<FileInfo>* out) const {
  const std::string users = UsersFolderName(deps_.layout);
  for (const files::Entry& e : deps_.files->ReadDir(place)) {
    if (skip_users && e.name == users) continue;
    out->push_back(InfoOf(e, paths::Join({front, e.name}), Url({url, e.name}), source));
    // Path and address grow in step: under "a", the file "b.png" becomes "a/b.png" in both. The
    // skip is switched off below the top, so a deeper folder that happens to share the users'
    // folder name is still listed.
    if (e.dir) Walk(place.Child(e.name), paths::Join({front, e.name}), paths::Join({url, e.name}), source, false, out);
  }
}

// Gathers the built-in library, the user's folder and the project's folder, in that order, which
// the filters built on it keep. A missing built-in library is passed over.
void Library::Walks(std::string_view project, std::string_view user, std::vector<FileInfo>* out) const {
  const paths::Layout& layout = deps_.layout;
  paths::CheckConfigured(layout);
  paths::CheckProject(layout, project);
  const std::string project_rel = naming::MediaLibraryRelative(paths::CleanRelative(layout.media_library_path), project);
  const std::string built_in = paths::BuiltInFolder(layout);
  if (deps_.files->FileExist(PlaceAt(built_in))) {
    Walk(PlaceAt(built_in), std::string(paths::kBuiltInName), paths::CleanRelative(layout.system_default),
         "systemDefault", true, out);
  }
  // Makes the user's folder before the walk that reads it.
  UserStep(project, user);
  Walk(PlaceAt(paths::UserFolder(layout, project, user)), std::string(paths::kUserName),
       paths::Join({project_rel, UsersFolderName(layout), user}), "userFile", false, out);
  Walk(PlaceAt(paths::ProjectFolder(layout, project)), "", project_rel, "", true, out);
}

std::vector<FileInfo> Library::FindByName(std::string_view project, std::string_view user, std::string_view name) const {
  std::vector<FileInfo> all;
  Walks(project, user, &all);
  std::vector<FileInfo> out;
  for (FileInfo& i : all) {
    // A case-sensitive substring test on the name alone, not on the path, and folders match too:
    // "log" finds "logo.png" but not "Logo.png".
    if (i.name.find(name) != std::string::npos) out.push_back(std::move(i));
  }
  return out;
}

std::vector<FileInfo> Library::QueryAllFile(std::string_view project, std::string_view user,
                                            std::string_view category) const {
  std::vector<FileInfo> all;
  Walks(project, user, &all);
  std::vector<FileInfo> out;
  for (FileInfo& i : all) {
    // Folders go first, whatever category their name suggests. The category must equal one that
    // FileCategory returns, so "undefined" selects files with unlisted endings.
    if (i.is_dir || (!category.empty() && i.category != category)) continue;
    out.push_back(std::move(i));
  }
  return out;
}

// Covers the project's folder alone: it has no user, leaves out the users' folder and creates
// nothing.
std::vector<FileInfo> Library::QueryAllFileAndDir(std::string_view project) const {
  paths::CheckConfigured(deps_.layout);
  paths::CheckProject(deps_.layout, project);
  const std::string folder = paths::ProjectFolder(deps_.layout, project);
  std::vector<FileInfo> out;
  try {
    Walk(PlaceAt(folder), "", paths::Join({paths::CleanRelative(deps_.layout.media_library_path), project}), "", true,
         &out);
  } catch (const errors::ResponseError&) {
    // Passed on unchanged, so its own code survives; other failures are wrapped in 120100019
    // together with the folder that was read.
    throw;
  } catch (const std::exception&) {
    json::object data;
    data["rootPath"] = folder;
    throw errors::Wrap400ErrResponse(std::current_exception(), 120100019, std::move(data), "");
  }
  return out;
}

std::vector<DirNode> Library::QueryAllDir(std::string_view project, std::string_view user) const {
  paths::CheckConfigured(deps_.layout);
  paths::CheckProject(deps_.layout, project);
  const std::string users = UsersFolderName(deps_.layout);
  // A std::function, so that the lambda can call itself by name. It captures locals by reference
  // and must not outlive this call.
  std::function<std::vector<DirNode>(const paths::Place&, const std::string&, bool)> tree =
      [&](const paths::Place& place, const std::string& front, bool skip_users) {
        std::vector<DirNode> nodes;
        for (const files::Entry& e : deps_.files->ReadDir(place)) {
          // Files are dropped, and the users' folder is skipped at the project's top level only,
          // as the recursive call passes false.
          if (!e.dir || (skip_users && e.name == users)) continue;
          const std::string path = paths::Join({front, e.name});
          nodes.push_back(DirNode{e.name, path, tree(place.Child(e.name), path, false)});
        }
        return nodes;
      };
  std::vector<DirNode> out;
  // The user's folder comes first as a single node with its tree beneath; the project's top
  // folders follow as its siblings, not under a node of their own.
  out.push_back(DirNode{std::string(paths::kUserName), std::string(paths::kUserName),
                        tree(PlaceAt(paths::UserFolder(deps_.layout, project, user)), std::string(paths::kUserName), false)});
  for (DirNode& n : tree(PlaceAt(paths::ProjectFolder(deps_.layout, project)), "", true)) out.push_back(std::move(n));
  return out;
}

}  // namespace media_library::logic
