// The file trees that belong to one project, each named by its role so that a package of
// one project restores into the folders of another: the library (with its users' own
// folders), the category media, the SVG symbols and the loading image. The built-in
// library, the SVG categories, the other projects' loading images and the front end's pages
// are the deployment's and belong to no project.
#pragma once

#include <string>
#include <vector>

namespace backup::logic {

// Where the trees of every project lie (the settings FileServer, MediaLibraryPath,
// SystemDefaultMediaLibrary and SVG).
struct TreeLayout {
  std::string file_server;
  std::string media_library_path;
  std::string system_default;
  std::string svg;
};

struct ProjectTree {
  std::string role;     // its name in the package: "trees/<role>"
  std::string target;   // where it lies on disk for the project
  bool file = false;    // one file rather than a folder
};

// The project's trees that the settings place (a role whose folder is not configured is
// left out). A role whose place would hold a tree of the deployment, or another role's, is
// left out too, so no project's restore ever swaps one of those.
std::vector<ProjectTree> ProjectTrees(const TreeLayout& layout, const std::string& project);

// The folder of a package that holds the tree of `role`.
std::string PackagedTree(const std::string& role);

// In a package of the first format, the whole file server was copied: the two folders of
// its project `source` that map onto the roles of today (library and category), relative to
// the package's "fileServer" folder; "" for a role it cannot hold.
std::string FirstFormatFolder(const TreeLayout& layout, const std::string& source, const std::string& role);

}  // namespace backup::logic
