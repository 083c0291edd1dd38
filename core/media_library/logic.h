// The media library as the other domains call it: the removal of a file or folder of a
// project's library. Failures are thrown as errors::ResponseError.
#pragma once

#include <string>

#include "lib/context/context.h"

namespace media_library::logic {

class MediaLibrary {
 public:
  virtual ~MediaLibrary() = default;
  // Removes the library path (as the records store it after their project marker) for
  // the user; without `complete` nothing is removed. Built-in files, the user's default
  // folders, an empty path under `complete` and a path leading out of the project's
  // library are refused.
  // Codes: codes::kDefaultFolder (a built-in file or a default folder),
  // codes::kWholeProjectDelete, codes::kRefusedPath, codes::kEmptyProject, codes::kNoStorage.
  virtual void Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      const std::string& remote_addr, const std::string& path, bool complete) const = 0;
};

}  // namespace media_library::logic
