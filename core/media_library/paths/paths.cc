/*
 * Turns the paths a request sends into places on disk and into served addresses, refusing those
 * that could leave their folder. The prefix of a front path selects the user, built-in or project
 * branch; each has its own base folder, and the remainder is cleaned and kept as rel. Resolve does
 * this for front paths and FromFileUrl for served addresses, while UrlPath resolves a path first
 * and then writes it relative to the file server. Base and rel stay apart in a Place, so callers
 * can recognise a branch root by its empty rel. Refusals are thrown as response errors and never
 * returned.
 */
#include "core/media_library/face/paths.h"

#include <algorithm>
#include <cctype>

#include <boost/json/value.hpp>

#include "lib/errors/response_error.h"
#include "lib/naming/store_names.h"

namespace media_library::paths {

namespace {

// The refused text travels as an argument to "%s", so a percent sign in a path is not read as a
// format.
[[noreturn]] void Refuse(std::string_view text) {
  boost::json::object data;
  data["path"] = text;
  throw errors::New400ErrResponse(kRefusedPath, std::move(data), "路径不合法: %s", std::string(text));
}

bool HasRefusedChar(std::string_view text) {
  // The bytes must be unsigned: where char is signed, the UTF-8 bytes of "我的文件" would be negative,
  // fall below 0x20 and be refused.
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7f || ch == '\\') return true;
  }
  return false;
}

// The text after a branch prefix when `front` starts with it, followed by "/" or its end.
bool StripPrefix(std::string_view front, std::string_view prefix, std::string_view* rest) {
  if (front.substr(0, prefix.size()) != prefix) return false;
  std::string_view after = front.substr(prefix.size());
  // "我的文件abc" begins with the prefix but is an ordinary project name, so the prefix counts only at
  // a segment boundary. The rest keeps its leading slash, which CleanRelative drops.
  if (!after.empty() && after.front() != '/') return false;
  *rest = after;
  return true;
}

std::string FirstSegment(std::string_view rel) { return std::string(rel.substr(0, rel.find('/'))); }

}  // namespace

std::string Place::Disk() const { return rel.empty() ? base : base + "/" + rel; }

// Checks the name before appending it, so the child lies exactly one level below this place.
Place Place::Child(std::string_view name) const {
  CheckName(name);
  Place p = *this;
  p.rel = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
  return p;
}

// Joins parts with a single slash and skips empty ones: "/srv/fs/", "" and "media" give
// "/srv/fs/media". The first part keeps its leading slash, so absolute paths stay absolute. It
// does not look at "..", so parts from a request must be cleaned first.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    while (!p.empty() && p.back() == '/' && p.size() > 1) p.remove_suffix(1);
    if (p.empty()) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    if (!out.empty() && p.front() == '/') p.remove_prefix(1);
    out += p;
  }
  return out;
}

std::string Trim(std::string_view text) {
  auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Reduces a path to plain segments: "/a//./b.png" becomes "a/b.png", and "" or "/" becomes "".
// Because the result has no leading slash, it can be appended to a base folder.
std::string CleanRelative(std::string_view text) {
  if (HasRefusedChar(text)) Refuse(text);
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view seg = text.substr(start, end - start);
    // At the last segment this sets start to size + 1, which ends the loop.
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    // Refused instead of folded, so even "a/../b", which would stay inside the folder, is an
    // error.
    if (seg == "..") Refuse(text);
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

void CheckName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos || HasRefusedChar(name)) {
    Refuse(name);
  }
}

void CheckConfigured(const Layout& layout) {
  if (layout.file_server.empty()) throw errors::New400Response(kNoStorage, "未配置本地储存路径");
}

void CheckProject(const Layout& layout, std::string_view project) {
  if (project.empty()) throw errors::New400Response(kEmptyProject, "项目ID为空");
  CheckName(project);
  // Only the first segment of a configured path matters, because that is where it would meet a
  // project id: "media/lib" reserves "media". An unset path gives an empty segment, which cannot
  // equal a project already known to be non-empty.
  if (project == "loadingImg" || project == FirstSegment(CleanRelative(layout.media_library_path)) ||
      project == FirstSegment(CleanRelative(layout.system_default)) ||
      std::find(layout.own_trees.begin(), layout.own_trees.end(), project) != layout.own_trees.end()) {
    Refuse(project);
  }
}

Branch BranchOf(std::string_view front) {
  std::string_view rest;
  if (StripPrefix(front, kUserName, &rest)) return Branch::kUser;
  if (StripPrefix(front, kBuiltInName, &rest)) return Branch::kBuiltIn;
  return Branch::kProject;
}

std::string ProjectFolder(const Layout& layout, std::string_view project) {
  return Join({layout.file_server, naming::MediaLibraryRelative(CleanRelative(layout.media_library_path), project)});
}

std::string UserFolder(const Layout& layout, std::string_view project, std::string_view user) {
  // The user id becomes a path segment, so ".." or "a/b" must not get through.
  CheckName(user);
  return Join({ProjectFolder(layout, project), CleanRelative(layout.user_files_path), user});
}

std::string BuiltInFolder(const Layout& layout) {
  return Join({layout.file_server, CleanRelative(layout.system_default)});
}

// Validates storage and project before touching the path, so those errors win over a bad front
// path. The user id is used, and checked, only in the user branch.
Place Resolve(const Layout& layout, std::string_view project, std::string_view user, std::string_view front) {
  CheckConfigured(layout);
  CheckProject(layout, project);
  Place place;
  std::string_view rest;
  if (StripPrefix(front, kUserName, &rest)) {
    place.branch = Branch::kUser;
    place.base = UserFolder(layout, project, user);
    place.rel = CleanRelative(rest);
  } else if (StripPrefix(front, kBuiltInName, &rest)) {
    place.branch = Branch::kBuiltIn;
    place.base = BuiltInFolder(layout);
    place.rel = CleanRelative(rest);
  } else {
    place = ProjectPlace(layout, project, front);
  }
  return place;
}

Place ProjectPlace(const Layout& layout, std::string_view project, std::string_view text) {
  CheckConfigured(layout);
  CheckProject(layout, project);
  Place place;
  place.branch = Branch::kProject;
  place.base = ProjectFolder(layout, project);
  place.rel = CleanRelative(text);
  const std::string users = CleanRelative(layout.user_files_path);
  // User folders lie inside the project folder, so without this a project path could reach another
  // user's files. Comparing with the slash added keeps "userFilesX" usable when the folder is
  // "userFiles".
  if (!users.empty() && (place.rel == users || place.rel.starts_with(users + "/"))) Refuse(text);
  return place;
}

// Calls Resolve first, so every refusal applies here too, then rebuilds the path without the disk
// root: "我的文件/pics" of user u1 ends in "userFiles/u1/pics".
std::string UrlPath(const Layout& layout, std::string_view project, std::string_view user, std::string_view front) {
  const Place place = Resolve(layout, project, user, front);
  const std::string library = CleanRelative(layout.media_library_path);
  switch (place.branch) {
    case Branch::kBuiltIn:
      return Join({CleanRelative(layout.system_default), place.rel});
    case Branch::kUser:
      return Join({naming::MediaLibraryRelative(library, project), CleanRelative(layout.user_files_path), user,
                   place.rel});
    case Branch::kProject:
      break;
  }
  return Join({naming::MediaLibraryRelative(library, project), place.rel});
}

Place FromFileUrl(const Layout& layout, std::string_view address) {
  CheckConfigured(layout);
  // The slash belongs to the prefix, so "/core/fileServerx/a" does not match.
  const std::string prefix = std::string(kFileServerUrl) + "/";
  if (!address.starts_with(prefix)) Refuse(address);
  Place place;
  place.base = layout.file_server;
  place.rel = CleanRelative(address.substr(prefix.size()));
  // An address that names only the file server's root is no file.
  if (place.rel.empty()) Refuse(address);
  return place;
}

}  // namespace media_library::paths
