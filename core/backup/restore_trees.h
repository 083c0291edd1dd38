// A restore's trees, wholly old or wholly new: each is staged whole beside its target
// before the restore's transaction commits, and swapped in only after the commit. The
// staging of a job is named by the job, so whatever ends it (the job itself, or the sweep
// after a crash) finishes the swaps of a committed restore and removes the staging of one
// that did not commit. Every step can be repeated after a crash at any point.
#pragma once

#include <string>

namespace backup::logic {

// Copies `source` (a folder, or one file when `file`; "" when the backup holds nothing
// there, so the target is to go) into the staging of `target` for the job `job`. Throws
// with the first failure, nothing staged left behind.
void StageTree(const std::string& source, const std::string& target, bool file, const std::string& job);

// Puts the staged tree of the job in place of the target: the target moved aside, the
// staging renamed onto it, the old tree removed. Without staging it only removes what an
// earlier swap left aside.
void SwapStaged(const std::string& target, const std::string& job);

// Removes the job's staging of the target, leaving the target as it is.
void DropStaged(const std::string& target, const std::string& job);

}  // namespace backup::logic
