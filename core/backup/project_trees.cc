#include "core/backup/project_trees.h"

#include <filesystem>

namespace backup::logic {

namespace fs = std::filesystem;

namespace {

// The path cleaned, relative segments removed, without a trailing separator.
std::string Clean(const std::string& path) {
  std::string out = fs::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string Under(const std::string& base, const std::string& rel) {
  const std::string r = rel.empty() ? std::string() : Clean(rel);
  if (r.empty() || r == ".") return Clean(base);
  if (base.empty()) return r;
  return Clean(base + "/" + r);
}

// Whether `inner` is `outer` or lies below it.
bool Within(const std::string& inner, const std::string& outer) {
  return inner == outer || inner.rfind(outer + "/", 0) == 0;
}

}  // namespace

std::string PackagedTree(const std::string& role) { return "trees/" + role; }

std::vector<ProjectTree> ProjectTrees(const TreeLayout& layout, const std::string& project) {
  // A project id is one plain segment of each path.
  if (project.empty() || project == "." || project == ".." ||
      project.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    return {};
  }
  std::vector<ProjectTree> wanted;
  if (!layout.file_server.empty()) {
    wanted.push_back({"library", Under(Under(layout.file_server, layout.media_library_path), project)});
    wanted.push_back({"category", Under(layout.file_server, project)});
    wanted.push_back({"loading", Under(layout.file_server, "loadingImg/" + project + ".gif"), true});
  }
  if (!layout.svg.empty()) wanted.push_back({"svg", Under(layout.svg, "projects/" + project)});

  // What the deployment keeps, and no role may hold.
  std::vector<std::string> deployment;
  if (!layout.file_server.empty()) {
    deployment.push_back(Clean(layout.file_server));
    deployment.push_back(Under(layout.file_server, layout.media_library_path));
    deployment.push_back(Under(layout.file_server, layout.system_default));
    deployment.push_back(Under(layout.file_server, "loadingImg"));
  }
  if (!layout.svg.empty()) {
    deployment.push_back(Clean(layout.svg));
    deployment.push_back(Under(layout.svg, "projects"));
  }
  std::vector<ProjectTree> out;
  for (auto& tree : wanted) {
    bool refused = false;
    for (const auto& kept : deployment) refused = refused || Within(kept, tree.target);
    // One role inside another (an empty MediaLibraryPath puts the categories inside the
    // library): the outer one carries it.
    for (const auto& taken : out) refused = refused || Within(tree.target, taken.target) || Within(taken.target, tree.target);
    if (!refused) out.push_back(std::move(tree));
  }
  return out;
}

std::string FirstFormatFolder(const TreeLayout& layout, const std::string& source, const std::string& role) {
  if (role == "library") return Under(layout.media_library_path, source);
  if (role == "category") return Clean(source);
  return "";
}

}  // namespace backup::logic
