// The temporary files of requests: bodies too large for memory and uploaded files. Each
// is named "core-<kind>-<pid>-XXXXXX" in the temporary folder and known to the process
// until it is removed, so that a clean stop leaves none behind and the files of a process
// that ended without cleaning up are found at the next start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace http {

struct TempFile {
  int fd = -1;
  std::string path;
};

// Creates an empty file, open for reading and writing; `kind` names its use ("body",
// "upload"). Throws std::runtime_error when the file cannot be made.
TempFile CreateTempFile(std::string_view kind);
// Removes the file and forgets it; an unknown or empty path is ignored.
void RemoveTempFile(const std::string& path);
// Removes every file of this process still there (a stop with requests left over).
void RemoveAllTempFiles();
// Removes the files of processes that no longer run and returns how many went.
size_t RemoveStaleTempFiles();

}  // namespace http
