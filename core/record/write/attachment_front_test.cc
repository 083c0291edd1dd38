// A record deleted with its attachments over HTTP on every engine, with the media library
// itself over a real media tree: the files the record names go, an attachment path that
// leads out of the project's library is refused (and logged) and removes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/media_library/face/local_library.h"
#include "core/app/testing/record_write_front_test_support.h"
#include "lib/testing/servers.h"

namespace record::write {
namespace {

namespace fs = std::filesystem;
using testing::Doc;

constexpr const char* kDocs = R"({"id":"docs","title":"Docs","schema":{"properties":{
    "name":{"type":"string"},
    "manual":{"type":"object","fieldType":"attachment"},
    "files":{"type":"array","fieldType":"attachments"}}}})";

class AttachmentDeleteTest : public testing::FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveModel(Doc(kDocs));
    SaveUser(kRoot);
  }
  void TearDown() override {
    FrontTest::TearDown();
    fs::remove_all(root_);
  }
  void OfferBeforeModules(frame::Graph& graph) override {
    media_library::paths::Layout layout;
    layout.file_server = root_ + "/fs";
    layout.media_library_path = "media";
    layout.system_default = "default";
    layout.user_files_path = "userFiles";
    graph.Offer<media_library::logic::MediaLibrary>(media_library::logic::NewLocalLibrary(layout, client_));
  }
  std::string Library() const { return root_ + "/fs/media/" + project_; }
  void Write(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }

  const std::string root_ = testing_support::MakeTempDir("core-record-media-");
};

TEST_P(AttachmentDeleteTest, DeleteRemovesTheRecordsFilesAndNothingOutside) {
  if (!client_) return;
  Write(Library() + "/docs/a.pdf");
  Write(Library() + "/pics/b.png");
  Write(Library() + "/keep.txt");
  Write(root_ + "/fs/media/other/c.png");
  Post("docs", R"({"id":"d1","name":"D1",
      "manual":{"url":"/core/fileServer/media/__project_id__/docs/a.pdf"},
      "files":[{"url":"/core/fileServer/media/__project_id__/pics/b.png"},
               {"url":"/core/fileServer/media/__project_id__/../other/c.png"},
               {"url":"/core/fileServer/media/__project_id__/"}]})");
  broker_.Take();
  auto r = Call("DELETE", "/core/t/docs/d/d1?attachment=true", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(fs::exists(Library() + "/docs/a.pdf"));
  EXPECT_FALSE(fs::exists(Library() + "/pics/b.png"));
  // The path that climbs and the empty one (the whole library) are refused.
  EXPECT_TRUE(fs::exists(root_ + "/fs/media/other/c.png"));
  EXPECT_TRUE(fs::exists(Library() + "/keep.txt"));
  EXPECT_TRUE(fs::is_directory(Library() + "/docs"));
}

DB_INSTANTIATE_ON_EVERY_ENGINE(AttachmentDeleteTest);

}  // namespace
}  // namespace record::write
