// The tree copies of a backup (each of a project's trees): a folder copied entry by entry without following any symbolic link, every
// failed entry counted, so a backup never reports a broken tree as whole.
#pragma once

#include <cstdint>
#include <string>

namespace backup::logic {

struct TreeCopy {
  int64_t files = 0;
  int64_t failed = 0;
  std::string first_failure;  // the first entry that failed and why
};

// Copies the folder `source` into `destination` (made with its parents, 0700; files 0600).
// Throws for a destination that is the source or lies inside it
// ("目标文件夹不能是源文件夹", "目标文件夹不能是源文件夹的子文件夹") and for a source that cannot
// be read; below it, an entry that is a link or cannot be copied is counted and skipped.
TreeCopy CopyTree(const std::string& source, const std::string& destination);

}  // namespace backup::logic
