// The resolver as an attack table: every form a request may send, with the place it
// resolves to or its refusal.
#include "core/media_library/face/paths.h"

#include <gtest/gtest.h>

#include "lib/errors/response_error.h"

namespace media_library::paths {
namespace {

// The base folders differ by branch, so an expected disk path also shows which branch was chosen.
// Only own_trees contains "svg", which lets one project id test that list by itself.
Layout TestLayout() {
  Layout l;
  l.file_server = "/srv/fs";
  l.media_library_path = "media";
  l.system_default = "default";
  l.user_files_path = "userFiles";
  l.own_trees = {"loadingImg", "media", "default", "svg"};  // the SVG library in /srv/fs/svg
  return l;
}

// Returns 0 when nothing was thrown, so a missing refusal shows up as a code mismatch. Other
// exception types pass through and fail the test.
int64_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return e.code();
  }
  return 0;
}

TEST(ResolveTest, FrontPathsTable) {
  struct Case {
    std::string front;
    std::string disk;  // empty: refused
  };
  // All rows resolve for project p1 and user u1.
  const Case cases[] = {
      {"", "/srv/fs/media/p1"},
      {"/", "/srv/fs/media/p1"},
      {"a/b.png", "/srv/fs/media/p1/a/b.png"},
      {"/a//./b.png", "/srv/fs/media/p1/a/b.png"},
      {"我的文件", "/srv/fs/media/p1/userFiles/u1"},
      {"我的文件/pics/a.png", "/srv/fs/media/p1/userFiles/u1/pics/a.png"},
      {"内置资源", "/srv/fs/default"},
      {"内置资源/icons/a.svg", "/srv/fs/default/icons/a.svg"},
      // The prefixes count only before "/" or the end.
      {"我的文件abc", "/srv/fs/media/p1/我的文件abc"},
      {"内置资源x/a", "/srv/fs/media/p1/内置资源x/a"},
      // Refused forms.
      {"..", ""},
      {"a/../b", ""},
      {"a/..", ""},
      {"我的文件/../u2", ""},
      {"我的文件/../../..", ""},
      {"内置资源/../media", ""},
      {"内置资源/../../x", ""},
      {"a\\b", ""},
      {std::string("a\0b", 3), ""},
      {"a\nb", ""},
      {"a\x7f", ""},
      // The user-files folder is reached through "我的文件" only.
      {"userFiles", ""},
      {"userFiles/u2/a.png", ""},
      {"/userFiles/u2", ""},
      {"userFilesX/a", "/srv/fs/media/p1/userFilesX/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.front);
    // A resolved place here always has a non-empty disk path, so an empty one is free to mark
    // refusal.
    if (c.disk.empty()) {
      EXPECT_EQ(CodeOf([&] { Resolve(TestLayout(), "p1", "u1", c.front); }), kRefusedPath);
    } else {
      EXPECT_EQ(Resolve(TestLayout(), "p1", "u1", c.front).Disk(), c.disk);
    }
  }
}

TEST(ResolveTest, ProjectIdsAndNames) {
  const Layout l = TestLayout();
  EXPECT_EQ(CodeOf([&] { Resolve(l, "", "u1", "a"); }), kEmptyProject);
  // The first four ids are not valid single segments; the last four are valid names that belong to
  // the program's own trees.
  for (std::string project : {".", "..", "a/b", "a\\b", "loadingImg", "media", "default", "svg"}) {
    SCOPED_TRACE(project);
    EXPECT_EQ(CodeOf([&] { Resolve(l, project, "u1", "a"); }), kRefusedPath);
  }
  // The front path must be in the user branch, as the user id is not checked elsewhere.
  EXPECT_EQ(CodeOf([&] { Resolve(l, "p1", "..", "我的文件"); }), kRefusedPath);
  // The explicit length keeps the NUL byte inside the string; a plain literal would end at it and
  // test "a".
  for (std::string name : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0", 2)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CodeOf([&] { CheckName(name); }), kRefusedPath);
  }
  Layout empty = l;
  empty.file_server.clear();
  EXPECT_EQ(CodeOf([&] { Resolve(empty, "p1", "u1", "a"); }), kNoStorage);
}

TEST(ResolveTest, UrlPathsAndFileUrls) {
  const Layout l = TestLayout();
  // The expected texts have neither disk root nor leading slash, since callers put the served
  // prefix in front.
  EXPECT_EQ(UrlPath(l, "p1", "u1", "我的文件/pics"), "media/p1/userFiles/u1/pics");
  EXPECT_EQ(UrlPath(l, "p1", "u1", "内置资源/icons"), "default/icons");
  EXPECT_EQ(UrlPath(l, "p1", "u1", ""), "media/p1");
  EXPECT_EQ(FromFileUrl(l, "/core/fileServer/media/p1/a.png").Disk(), "/srv/fs/media/p1/a.png");
  // In order: a disk path, a climb out of the root, a prefix without its slash, a prefix with
  // nothing after it, and a prefix that is not at the start.
  for (std::string address : {"/srv/fs/media/p1/a.png", "/core/fileServer/../etc/passwd", "/core/fileServerx/a",
                              "/core/fileServer/", "x/core/fileServer/a"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(CodeOf([&] { FromFileUrl(l, address); }), kRefusedPath);
  }
}

}  // namespace
}  // namespace media_library::paths
