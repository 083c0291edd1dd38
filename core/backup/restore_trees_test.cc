#include "core/backup/restore_trees.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "core/backup/project_trees.h"
#include "lib/testing/servers.h"

namespace backup::logic {
namespace {

namespace fs = std::filesystem;

// Every file below `folder` with its content ("" for an empty folder of its own).
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = e.path().lexically_relative(folder).generic_string();
    if (e.is_regular_file()) {
      std::ifstream in(e.path());
      out[rel] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

// A restore's trees after a crash at each point of its swaps: settled once more, a
// committed restore ends with the backed-up tree, one that did not commit with the old tree
// and nothing staged; settling again changes nothing.
TEST(RestoreTreesTest, EveryCrashPointSettlesWhole) {
  const std::string root = testing_support::MakeTempDir("restore-trees");
  const std::string backup = root + "/backup", target = root + "/files/lib";
  Write(backup + "/a.txt", "backed up");
  const std::string job = "job1";
  // The steps a swap takes, stopped after `done` of them (the crash).
  const std::function<void()> steps[] = {
      [&] { fs::rename(target, root + "/files/.lib.old-" + job); },
      [&] { fs::rename(root + "/files/.lib.restore-" + job, target); },
      [&] { fs::remove_all(root + "/files/.lib.old-" + job); },
  };
  const std::map<std::string, std::string> old_tree = {{"a.txt", "old"}, {"new.txt", "new"}};
  const std::map<std::string, std::string> backed_up = {{"a.txt", "backed up"}};
  for (const bool committed : {true, false}) {
    for (size_t done = 0; done <= std::size(steps); ++done) {
      // A restore that did not commit never began its swaps.
      if (!committed && done > 0) continue;
      SCOPED_TRACE((committed ? "committed, crash after step " : "not committed, step ") + std::to_string(done));
      fs::remove_all(root + "/files");
      Write(target + "/a.txt", "old");
      Write(target + "/new.txt", "new");
      StageTree(backup, target, false, job);
      for (size_t i = 0; i < done; ++i) steps[i]();
      for (int again = 0; again < 2; ++again) {
        committed ? SwapStaged(target, job) : DropStaged(target, job);
        EXPECT_EQ(Contents(target), committed ? backed_up : old_tree);
        EXPECT_EQ(std::distance(fs::directory_iterator(root + "/files"), fs::directory_iterator{}), 1);
      }
    }
  }
  // A tree the backup does not hold goes, and a single file is swapped as one.
  Write(target + "/a.txt", "old");
  StageTree("", target, false, job);
  SwapStaged(target, job);
  EXPECT_FALSE(fs::exists(target));
  const std::string gif = root + "/files/loadingImg/p.gif";
  Write(gif, "old");
  StageTree(backup + "/a.txt", gif, true, job);
  SwapStaged(gif, job);
  EXPECT_EQ(Contents(root + "/files/loadingImg"), (std::map<std::string, std::string>{{"p.gif", "backed up"}}));
  fs::remove_all(root);
}

TEST(ProjectTreesTest, RolesAndTheDeploymentsOwnFolders) {
  const TreeLayout layout{"/srv/files", "mediaLibrary", "systemDefault", "/srv/files/svg"};
  struct Case {
    const char* project;
    std::map<std::string, std::string> roles;
  };
  const Case cases[] = {
      {"p1",
       {{"library", "/srv/files/mediaLibrary/p1"},
        {"category", "/srv/files/p1"},
        {"loading", "/srv/files/loadingImg/p1.gif"},
        {"svg", "/srv/files/svg/projects/p1"}}},
      // A project named after a folder of the deployment never takes it as its categories.
      {"svg", {{"library", "/srv/files/mediaLibrary/svg"}, {"loading", "/srv/files/loadingImg/svg.gif"},
               {"svg", "/srv/files/svg/projects/svg"}}},
      {"systemDefault", {{"library", "/srv/files/mediaLibrary/systemDefault"},
                         {"loading", "/srv/files/loadingImg/systemDefault.gif"},
                         {"svg", "/srv/files/svg/projects/systemDefault"}}},
      {"../x", {}},
      {"", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.project);
    std::map<std::string, std::string> got;
    for (const auto& tree : ProjectTrees(layout, k.project)) got[tree.role] = tree.target;
    EXPECT_EQ(got, k.roles);
  }
  // Without a library folder the library holds the categories: one tree, not two.
  std::map<std::string, std::string> got;
  for (const auto& tree : ProjectTrees(TreeLayout{"/srv/files", "", "systemDefault", ""}, "p1")) got[tree.role] = tree.target;
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"library", "/srv/files/p1"}, {"loading", "/srv/files/loadingImg/p1.gif"}}));
}

}  // namespace
}  // namespace backup::logic
