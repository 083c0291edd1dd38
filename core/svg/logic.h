// The SVG symbol library: built-in categories (the sub-folders of the `SVG` folder but
// "projects"), whose file texts the category listing caches, and each project's categories
// below `SVG`/projects/<project>, filled by uploads of ".svg" files and ".tar.gz" or ".zip"
// archives of them, and emptied symbol by symbol by their text.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/media_library/face/paths.h"
#include "lib/files/dir.h"
#include "lib/json/json.h"
#include "lib/zip/limits.h"

namespace svg::logic {

class SVG {
 public:
  SVG(std::string folder, media_library::paths::Layout layout, zipio::Limits limits);

  std::vector<std::string> Category() const;
  // Codes: codes::kNoCategory (a category the last listing did not hold).
  std::vector<std::string> CategoryFiles(const std::string& dir) const;
  // Codes: media_library::codes::kEmptyProject, media_library::codes::kRefusedPath (the project).
  std::vector<std::string> CategoryProject(const std::string& project) const;
  // Codes: those of CategoryProject, media_library::codes::kRefusedPath also for the category.
  std::vector<std::string> CategoryProjectFiles(const std::string& project, const std::string& dir) const;
  // Codes: media_library::codes::kBlankFolderName (no category), media_library::codes::kEmptyProject,
  // media_library::codes::kRefusedPath (the project, category, file name or an archive entry),
  // media_library::codes::kUnknownArchiveKind, media::codes::kFileExists (a single file whose
  // name is taken), media_library::codes::kBrokenArchive (a tar stream that cannot be read).
  void Upload(const std::string& project, const std::string& category, const std::string& file_name,
              const ::files::Source& source) const;
  // Codes: those of CategoryProjectFiles.
  void DeleteProjectFile(const std::string& project, const std::string& dir, const std::string& text) const;

 private:
  // The library's folder; `make`: made with its parents when missing (a fresh install has
  // none until the first upload).
  ::files::Dir Root(bool make = false) const;
  // The project's folder of categories, below the root.
  std::string ProjectRel(const std::string& project) const;

  std::string folder_;
  media_library::paths::Layout layout_;
  zipio::Limits limits_;
  mutable std::shared_mutex mu_;
  mutable std::map<std::string, std::shared_ptr<const std::vector<std::string>>, std::less<>> cache_;
};

}  // namespace svg::logic
