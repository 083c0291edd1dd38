// The file server: the media library's file tree on the local disk. Every call takes
// places that the path resolver made (a base folder and a clean path below it) and works
// beneath the base without following a link out of it. A write goes to a private
// temporary name in the target folder and is renamed into place, so a reader never sees a
// half-written file and a failed write leaves the old file as it was. Failures throw
// std::runtime_error (or std::system_error) with the texts the callers answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media_library/face/paths.h"
#include "lib/files/dir.h"

namespace media_library::files {

using paths::Place;

// One entry of a folder listing.
struct Entry {
  std::string name;
  bool dir = false;
  int64_t size = 0;
  int64_t mtime = 0;
};

// The stem and the lower-cased suffix of a name, split at its last ".".
std::pair<std::string, std::string> SplitSuffix(std::string_view name);

class FileServer {
 public:
  // Stores the upload in `folder` (made when missing) under `name`: a free name whatever
  // the action; a taken one by "cover" (replaced whole once the new file is complete),
  // "append" (added at its end) or "rename" (the first free name_1.ext ... name_10001.ext,
  // claimed by an exclusive create). Answers the stored name.
  std::string UploadFixed(const Place& folder, std::string_view name, const ::files::Source& source,
                          std::string_view action) const;
  // Copies the file or folder `from` into the folder `into`, under a numbered name when its
  // own is taken there. Answers the copy's name.
  std::string CopyFile(const Place& from, const Place& into) const;
  // Copies the folder `from` to `to`; fails naming the entries it could not copy.
  void CopyDir(const Place& from, const Place& to) const;
  // Moves (renames) `from` to `to`; an existing `to` is refused and nothing changes.
  void MoveFile(const Place& from, const Place& to) const;
  void RenameFile(const Place& from, const Place& to) const { MoveFile(from, to); }
  // Removes the file, or the folder with everything below it.
  void DeleteFile(const Place& place) const;
  // The entry's status, or none when it is absent.
  std::optional<::files::Info> FileInfo(const Place& place) const;
  bool FileExist(const Place& place) const { return FileInfo(place).has_value(); }
  // The folder's entries in byte order of their names.
  std::vector<Entry> ReadDir(const Place& place) const;
  // Makes the folder with its missing parents; an existing entry is left alone.
  void MkDir(const Place& place) const;
  // The file opened for reading; a missing path and a folder are refused.
  ::files::Fd GetFile(const Place& place) const;
  // Writes the source under `place` (its folder must exist), replacing a file there whole;
  // a folder in its way goes only once the new file is complete.
  void Replace(const Place& place, const ::files::Source& source) const;
};

// The file server of the settings' type: the local disk ("localhost"; any other type is
// warned about and served by the local disk as well).
std::shared_ptr<const FileServer> NewFileServer(std::string_view type);

}  // namespace media_library::files
