// Category media and icons: loose media files the front end stores per project and
// category (`FileServer`/<project>/<category>), and the icon sets that lie directly in
// `FileServer`/<category>. Failures throw errors::ResponseError or std::exception.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/media_library/face/file_server.h"
#include "core/media_library/face/paths.h"
#include "lib/json/json.h"

namespace media::logic {

class Media {
 public:
  Media(media_library::paths::Layout layout, std::shared_ptr<const media_library::files::FileServer> files);

  // Stores the file under a new name (a UUID with the file's extension); MP3 and WAV files
  // at most 5 MiB. Answers the file's URL.
  // Codes: media_library::codes::kNoStorage, media_library::codes::kEmptyProject,
  // media_library::codes::kRefusedPath (the project, category or file name), codes::kNoFileSuffix,
  // codes::kFileTooLarge.
  std::string Upload(const std::string& project, std::string category, std::string_view file_name,
                     const ::files::Source& source) const;
  // Stores the file under its own name, refusing a taken one.
  // Codes: the three path codes of Upload, codes::kFileExists.
  std::string UploadFixed(const std::string& project, std::string category, std::string_view file_name,
                          const ::files::Source& source) const;
  // Stores the file under its own name, replacing what is there once the file is complete.
  // Codes: the three path codes of Upload.
  std::string ReplaceUploadFixed(const std::string& project, std::string category, std::string_view file_name,
                                 const ::files::Source& source) const;
  // The icons of the category: [{"url", "fileName", "size"}]; never fails.
  json::array GetIcon(std::string category) const;

 private:
  media_library::paths::Place Folder(const std::string& project, const std::string& category) const;

  media_library::paths::Layout layout_;
  std::shared_ptr<const media_library::files::FileServer> files_;
};

}  // namespace media::logic
