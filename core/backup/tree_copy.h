// The tree copies of a backup (the file server with the media library below it, the
// html pages): a folder copied entry by entry without following any symbolic link, every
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

// A tree put in place from a copy: the copy is made beside the target and swapped in by
// rename, so the target is either as it was or the copy whole. Throws with the first
// failure; nothing is left beside the target then.
void ReplaceTree(const std::string& source, const std::string& target);

}  // namespace backup::logic
