// Category media over loopback HTTP on a real media tree: new names with the sound cap,
// fixed names refused or replaced, the icon sets, and the names and ids that would leave
// their folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/app/config.h"
#include "core/app/front_test_fixture.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace media {
namespace {

namespace fs = std::filesystem;

// Runs the media routes against a temporary directory of its own for each test. When the database
// client or Redis is not there, SetUp returns before Serve, and the tests end at once on their
// check of served_.
class MediaFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    // The subfolder must not show up in the icon listing, and b.png is written before a.png so
    // that the expected order does not simply follow creation.
    fs::create_directories(root_ + "/icons/sub");
    std::ofstream(root_ + "/icons/b.png") << "bb";
    std::ofstream(root_ + "/icons/a.png") << "a";
    Serve({"路由", "设置", "操作日志写入", "媒体库", "分类媒体"}, [this](app::config::Config& s) {
      s.file_server = root_;
      s.media_library_path = "media";
      s.system_default_media_library = "default";
    });
  }
  void TearDown() override {
    FrontTest::TearDown();
    // The tree goes after the base has been torn down, and also when SetUp returned early, since
    // root_ is made with the object.
    fs::remove_all(root_);
  }
  http_test::Reply Send(const std::string& method, const std::string& route, const std::string& name,
                        const std::string& bytes, const std::string& user = "ann") {
    return Call(method, route, http_test::MultipartBody({}, bytes, name), user,
                {std::string("Content-Type: ") + http_test::kMultipartType});
  }
  // A string comes back bare and other values as JSON text, so a numeric code compares as
  // "120090002". A missing key or a body that is not JSON gives an empty string.
  static std::string Field(const http_test::Reply& r, const char* key) {
    try {
      const json::value doc = json::Parse(r.body);
      const json::value& v = doc.as_object().at(key);
      return v.is_string() ? std::string(v.as_string()) : json::Marshal(v);
    } catch (...) {
      return "";
    }
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const std::string root_ = testing_support::MakeTempDir("core-media-");
};

TEST_P(MediaFrontTest, UploadsFixedNamesAndIcons) {
  if (!served_) return;
  // One byte over the cap: 5 * 1024 * 1024 is 5242880.
  const std::string big(5242881, 's');
  // The suffix is matched whatever its case, and the same bytes pass as .ogg below, so the cap
  // depends on the suffix.
  EXPECT_EQ(Field(Send("POST", "/core/media/sounds", "alarm.Mp3", big), "code"), "120090002");
  EXPECT_EQ(Send("POST", "/core/media/sounds", "alarm.ogg", big).status, 200);
  // Exactly 5242880 bytes still pass, so the limit itself is allowed.
  EXPECT_EQ(Send("POST", "/core/media/sounds", "exact.wav", std::string(5242880, 'w')).status, 200);
  http_test::Reply r = Send("POST", "/core/media/sounds", "sound.WAV", "w");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string url = Field(r, "url");
  // The stored name is a fresh 36-character id, and the suffix keeps the case it was sent with.
  EXPECT_TRUE(std::regex_match(url, std::regex("/core/fileServer/" + project_ + "/sounds/[0-9a-f-]{36}\\.WAV"))) << url;
  // What follows the route prefix in the url is the file's path below root_.
  EXPECT_EQ(Read(url.substr(std::string("/core/fileServer/").size())), "w");
  EXPECT_EQ(Field(Send("POST", "/core/media/docs", "README", "r"), "code"), "120090001");
  // The category folder is there although its only upload was refused.
  EXPECT_TRUE(fs::is_directory(root_ + "/" + project_ + "/docs"));

  r = Send("POST", "/core/media/fixed/logos", "logo.png", "one");
  EXPECT_EQ(Field(r, "url"), "/core/fileServer/" + project_ + "/logos/logo.png");
  // POST refuses a fixed name that is taken, while PUT on the same name replaces the content and
  // answers with the same url.
  EXPECT_EQ(Field(Send("POST", "/core/media/fixed/logos", "logo.png", "two"), "code"), "120090003");
  EXPECT_EQ(Field(Send("PUT", "/core/media/fixed/logos", "logo.png", "three"), "url"),
            "/core/fileServer/" + project_ + "/logos/logo.png");
  EXPECT_EQ(Read(project_ + "/logos/logo.png"), "three");

  r = Call("GET", "/core/media/icons", "", "");
  ASSERT_EQ(r.status, 200) << r.body;
  // The sizes are the one and two bytes written in SetUp.
  EXPECT_EQ(r.body, R"([{"fileName":"a.png","size":1,"url":"/core/fileServer/icons/a.png"},)"
                    R"({"fileName":"b.png","size":2,"url":"/core/fileServer/icons/b.png"}])");
  EXPECT_EQ(Call("GET", "/core/media/missing", "", "").body, "[]");
  // A category that decodes to the parent folder, or to a name with a backslash, lists as empty,
  // just like a missing one.
  EXPECT_EQ(Call("GET", "/core/media/%2E%2E", "", "").body, "[]");
  EXPECT_EQ(Call("GET", "/core/media/a%5Cb", "", "").body, "[]");
  // Writes need a user.
  EXPECT_EQ(Send("POST", "/core/media/sounds", "a.png", "x", "").status, 401);
}

TEST_P(MediaFrontTest, NamesAndProjectsStayInTheirFolder) {
  if (!served_) return;
  fs::create_directories(root_ + "/media");
  std::ofstream(root_ + "/media/keep.txt") << "keep";
  // Decoded, these are the parent folder, a name with a backslash, a lone space and a name with a
  // control character.
  for (std::string category : {"%2E%2E", "a%5Cb", "%20", "a%01"}) {
    EXPECT_EQ(Send("POST", "/core/media/fixed/" + category, "x.png", "x").status, 400) << category;
  }
  // Here the category is fine and the uploaded file's own name is what must be refused.
  EXPECT_EQ(Send("PUT", "/core/media/fixed/c", "..", "x").status, 400);
  // The last two are the media library folders configured in SetUp, which a project of the same
  // name would share.
  for (std::string project : {"..", "loadingImg", "media", "default"}) {
    http_test::Options o;
    // The token is issued for the very project in the header, so the expected 400 is about the
    // project's name and not a missing user.
    o.headers = {"x-request-project: " + project, "Authorization: Bearer " + served_->TokenOf(project, "ann"),
                 std::string("Content-Type: ") + http_test::kMultipartType};
    o.body = http_test::MultipartBody({}, "x", "keep.txt");
    EXPECT_EQ(http_test::Fetch("PUT", served_->http->Url("/core/media/fixed/c"), o).status, 400) << project;
  }
  EXPECT_EQ(Read("media/keep.txt"), "keep");
  // The refusal must come before a folder is made for the project.
  EXPECT_FALSE(fs::exists(root_ + "/loadingImg"));
}

DB_INSTANTIATE_ON_EVERY_ENGINE(MediaFrontTest);

}  // namespace
}  // namespace media
