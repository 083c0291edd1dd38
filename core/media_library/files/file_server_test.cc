// The file server on a real temporary tree: the upload actions and their numbering, the
// copies with numbered names, moves, deletes and listings, and links that point out.
#include "core/media_library/face/file_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/testing/servers.h"

namespace media_library::files {
namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture and so its own fresh temporary folder; the library under test is
// "lib" inside it, which leaves room beside it for things outside the base.
class FileServerTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }
  Place At(std::string rel) const { return Place{paths::Branch::kProject, root_ + "/lib", std::move(rel)}; }
  void Write(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(root_ + "/lib/" + rel).parent_path());
    std::ofstream(root_ + "/lib/" + rel, std::ios::binary) << bytes;
  }
  // A missing file reads as "", just as an empty one does, so the tests compare against content
  // that is not empty.
  std::string Read(const std::string& rel) {
    std::ifstream in(root_ + "/lib/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A negative fd marks a source held in memory.
  static ::files::Source Bytes(std::string_view b) { return ::files::Source{-1, 0, static_cast<int64_t>(b.size()), b}; }
  // Gives the exception's text, or "" when nothing was thrown; a check that it is not empty is
  // therefore a check that the call failed.
  std::string Failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::vector<std::string> Names(const std::string& rel) {
    std::vector<std::string> out;
    for (const Entry& e : server_.ReadDir(At(rel))) out.push_back(e.name);
    return out;
  }

  const std::string root_ = testing_support::MakeTempDir("core-media-files-");
  FileServer server_;
};

TEST_F(FileServerTest, UploadActions) {
  // A free name: stored whatever the action, the folder made.
  EXPECT_EQ(server_.UploadFixed(At("pics"), "Logo.PNG", Bytes("one"), ""), "Logo.PNG");
  EXPECT_EQ(Read("pics/Logo.PNG"), "one");
  // "rename" numbers with the suffix lower-cased; a name without "." is all stem.
  EXPECT_EQ(server_.UploadFixed(At("pics"), "Logo.PNG", Bytes("two"), "rename"), "Logo_1.png");
  // Both "Logo.PNG" and "Logo_1.png" are taken by now, so the numbering goes on to 2.
  EXPECT_EQ(server_.UploadFixed(At("pics"), "Logo.PNG", Bytes("three"), "rename"), "Logo_2.png");
  Write("pics/README", "r");
  EXPECT_EQ(server_.UploadFixed(At("pics"), "README", Bytes("r2"), "rename"), "README_1");
  // Any other action on a taken name is refused; letter case counts.
  EXPECT_EQ(Failure([&] { server_.UploadFixed(At("pics"), "Logo.PNG", Bytes("x"), "Cover"); }), "文件创建失败,文件存在");
  // The refusal comes before anything is written, so the first upload's bytes are still there.
  EXPECT_EQ(Read("pics/Logo.PNG"), "one");
  // "append" adds at the end.
  Write("a.txt", "abc");
  server_.UploadFixed(At(""), "a.txt", Bytes("de"), "append");
  EXPECT_EQ(Read("a.txt"), "abcde");
  // "cover" replaces a file whole, and a folder in its way with its content.
  Write("long.txt", "a much longer old content");
  // The new content is shorter than the old, so an overwrite that left the old tail would show.
  server_.UploadFixed(At(""), "long.txt", Bytes("new"), "cover");
  EXPECT_EQ(Read("long.txt"), "new");
  Write("d/inner.txt", "i");
  server_.UploadFixed(At(""), "d", Bytes("file now"), "cover");
  EXPECT_EQ(Read("d"), "file now");
  // Nothing of the staging is left behind.
  for (const std::string& n : Names("")) EXPECT_FALSE(n.starts_with(".upload-")) << n;
  for (const std::string& n : Names("pics")) EXPECT_FALSE(n.starts_with(".upload-")) << n;
}

TEST_F(FileServerTest, RenameNumberingEndsAt10001) {
  Write("n/a.txt", "0");
  // With a.txt and a_1.txt to a_10000.txt taken, one number is left: the first upload gets 10001,
  // the second finds every candidate taken and leaves the loop.
  for (int i = 1; i <= 10000; ++i) std::ofstream(root_ + "/lib/n/a_" + std::to_string(i) + ".txt");
  EXPECT_EQ(server_.UploadFixed(At("n"), "a.txt", Bytes("x"), "rename"), "a_10001.txt");
  EXPECT_EQ(Failure([&] { server_.UploadFixed(At("n"), "a.txt", Bytes("y"), "rename"); }),
            "覆盖文件时,重命名文件失败,同名文件过多");
}

TEST_F(FileServerTest, UploadNamesAreOneSegment) {
  Write("keep/x.txt", "x");
  // "cover" is the action that would replace whatever stands in the way, so a name that got
  // through could remove the folder itself. The checks after the loop show that it still stands
  // with its file.
  for (std::string name : {"..", ".", "", "../x", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Failure([&] { server_.UploadFixed(At("keep"), name, Bytes("bad"), "cover"); }).empty());
  }
  EXPECT_EQ(Read("keep/x.txt"), "x");
  EXPECT_TRUE(fs::exists(root_ + "/lib/keep"));
}

TEST_F(FileServerTest, CopiesWithNumberedNames) {
  Write("x.TXT", "x");
  Write("into/x.TXT", "old");
  // "x.TXT" is taken in the target, so stem "x" and the lower-cased ".txt" make the copy's name.
  EXPECT_EQ(server_.CopyFile(At("x.TXT"), At("into")), "x_1.txt");
  EXPECT_EQ(Read("into/x_1.txt"), "x");
  Write("comp.dovc/a", "a");
  Write("into/comp.dovc/a", "a");
  EXPECT_EQ(server_.CopyFile(At("comp.dovc"), At("into")), "comp_1.dovc");
  Write("d/pics/p.png", "p");
  Write("d/pics/sub/q.png", "q");
  // A copy beside its source: the target folder "d" is the source's parent, not inside it, so this
  // is allowed.
  EXPECT_EQ(server_.CopyFile(At("d/pics"), At("d")), "pics_1");
  EXPECT_EQ(Read("d/pics_1/sub/q.png"), "q");
  Write("set.old/a", "a");
  Write("into/set.old/a", "a");
  // Without the ".dovc" ending a folder's name is not split at its dot.
  EXPECT_EQ(server_.CopyFile(At("set.old"), At("into")), "set.old_1");
  // Source and target folder are the same place here, refused before a name is claimed.
  EXPECT_EQ(Failure([&] { server_.CopyFile(At("d/pics"), At("d/pics")); }), "目标文件夹不能是源文件夹的子文件夹");
  EXPECT_EQ(Failure([&] { server_.CopyFile(At("missing"), At("d")); }), "要复制的文件不存在");
}

TEST_F(FileServerTest, FolderCopyNamesWhatItCouldNotCopy) {
  Write("src/ok.txt", "ok");
  fs::create_directories(root_ + "/outside");
  std::ofstream(root_ + "/outside/secret.txt") << "s";
  // A link pointing out cannot be read beneath the base, so it is not copied.
  fs::create_symlink(root_ + "/outside/secret.txt", root_ + "/lib/src/secret.txt");
  // CopyDir throws only after going through all entries, so ok.txt is copied whichever of the two
  // comes first in the listing.
  const std::string failure = Failure([&] { server_.CopyDir(At("src"), At("dst")); });
  EXPECT_NE(failure.find("src/secret.txt"), std::string::npos) << failure;
  EXPECT_EQ(Read("dst/ok.txt"), "ok");
}

TEST_F(FileServerTest, MovesDeletesAndListings) {
  Write("a.png", "a");
  Write("pics/b.png", "b");
  EXPECT_EQ(Failure([&] { server_.MoveFile(At("a.png"), At("pics/b.png")); }), "同名称的文件已存在");
  EXPECT_EQ(Read("a.png"), "a");
  server_.MoveFile(At("a.png"), At("pics/a.png"));
  // The comparison is by position, so it also relies on the listing giving the entries in this
  // order.
  EXPECT_EQ(Names("pics"), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_TRUE(server_.ReadDir(At("pics")).at(0).size == 1);
  EXPECT_FALSE(Failure([&] { server_.DeleteFile(At("missing")); }).empty());
  server_.DeleteFile(At("pics"));
  EXPECT_FALSE(server_.FileExist(At("pics")));
  fs::create_directories(root_ + "/lib/empty");
  EXPECT_TRUE(server_.ReadDir(At("empty")).empty());
  Write("f", "f");
  // Making a folder where a file stands neither throws nor touches the file.
  server_.MkDir(At("f"));
  EXPECT_EQ(Read("f"), "f");
  EXPECT_EQ(Failure([&] { server_.GetFile(At("empty")); }), "不支持获取文件夹");
  EXPECT_EQ(Failure([&] { server_.GetFile(At("nothing")); }), "文件不存在");
}

TEST_F(FileServerTest, LinksPointingOutLeadNowhere) {
  fs::create_directories(root_ + "/outside");
  std::ofstream(root_ + "/outside/secret.txt") << "secret";
  fs::create_directories(root_ + "/lib");
  // One link to a folder and one to a file, so a way out is tried both through a middle segment
  // and at the last one.
  fs::create_directory_symlink(root_ + "/outside", root_ + "/lib/out");
  fs::create_symlink(root_ + "/outside/secret.txt", root_ + "/lib/s.txt");
  // Reads, writes and copies through the links are refused; the outside stays as it was.
  EXPECT_FALSE(Failure([&] { server_.GetFile(At("s.txt")); }).empty());
  EXPECT_FALSE(Failure([&] { server_.GetFile(At("out/secret.txt")); }).empty());
  EXPECT_FALSE(Failure([&] { server_.ReadDir(At("out")); }).empty());
  EXPECT_FALSE(Failure([&] { server_.UploadFixed(At("out"), "new.txt", Bytes("x"), "cover"); }).empty());
  EXPECT_FALSE(Failure([&] { server_.CopyFile(At("s.txt"), At("")); }).empty());
  EXPECT_FALSE(Failure([&] { server_.MkDir(At("out/made")); }).empty());
  // Removing the link removes the link alone.
  server_.DeleteFile(At("out"));
  EXPECT_TRUE(fs::exists(root_ + "/outside/secret.txt"));
  // The exceptions alone would not show a write that went through before the error, so the outside
  // folder is inspected too.
  EXPECT_FALSE(fs::exists(root_ + "/outside/new.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/outside/made"));
}

}  // namespace
}  // namespace media_library::files
