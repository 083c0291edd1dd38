// The folder and file copies that the backup jobs make of the file-server and html trees,
// for the other callers that copy trees (the component import): a folder copy answers its
// path checks and the failures at its own level, and only logs a failed entry below; no
// symbolic link is followed. The backup job itself counts the failed entries (tree_copy.h).
#pragma once

#include <string>

namespace backup {

// Throws "目标文件夹不能是源文件夹" for a destination that is the source (backslashes read as
// slashes, one trailing separator dropped), "目标文件夹不能是源文件夹的子文件夹" for one inside it,
// and the failure to read the source or to make the destination (with the source's
// permission bits) or to list the source. Each entry below is copied in name order; one that
// fails (a symbolic link among them) is logged and the copy goes on.
void Dir(const std::string& source, const std::string& destination);

// Copies one file onto `destination` (made or truncated; its folder must exist) and gives it
// the source's permission bits. Throws "os.Open error:%s", "os.Create error:%s",
// "io.Copy error:%s", "os.Stat error:%s" or "os.Chmod error:%s".
void File(const std::string& source, const std::string& destination);

}  // namespace backup
