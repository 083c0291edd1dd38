// The SVG library over loopback HTTP on a real folder: the cache of built-in categories,
// project uploads of single files and archives, deletes by text, and the rights of writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "core/app/config.h"
#include "core/app/front_test_fixture.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace svg {
namespace {

namespace fs = std::filesystem;

// A Python script that writes three archives into the folder given as its argument. "set.tar.gz"
// mixes one good SVG with a PNG and a folder entry, so part of it is stored and part reported.
// "slip.tar.gz" puts a good entry before one that climbs, so code that wrote while it checked
// would leave "ok.svg" behind. "nested.zip" has an entry in a subfolder that the upload does not
// make.
constexpr const char* kMake = R"PY(
import io, sys, tarfile, zipfile
out = sys.argv[1]
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w:gz") as t:
    for name, data in [("a.svg", b"<svg>a</svg>"), ("b.png", b"png")]:
        info = tarfile.TarInfo(name); info.size = len(data); t.addfile(info, io.BytesIO(data))
    info = tarfile.TarInfo("c"); info.type = tarfile.DIRTYPE; t.addfile(info)
open(out + "/set.tar.gz", "wb").write(buf.getvalue())
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w:gz") as t:
    for name, data in [("ok.svg", b"<svg/>"), ("../../escape.svg", b"<svg>x</svg>")]:
        info = tarfile.TarInfo(name); info.size = len(data); t.addfile(info, io.BytesIO(data))
open(out + "/slip.tar.gz", "wb").write(buf.getvalue())
with zipfile.ZipFile(out + "/nested.zip", "w") as z:
    z.writestr("x/y.svg", b"<svg>y</svg>")
    z.writestr("z.svg", b"<svg>z</svg>")
)PY";

// Runs the service on a temporary folder that holds the library, the file server root and the
// test's archives. SetUp stops early when there is no database client or no Redis, and the tests
// then return at once because served_ is not set.
class SvgFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    fs::create_directories(root_ + "/svg/arrows");
    // This category holds only a folder and no file, so it must not show up in the category list.
    fs::create_directories(root_ + "/svg/empty/sub");
    fs::create_directories(root_ + "/svg/projects/p/x");
    std::ofstream(root_ + "/svg/arrows/b.svg") << "<svg>b</svg>";
    // Built-in categories take files of any extension. In name order "a.txt" comes before "b.svg",
    // which fixes the order of the texts expected below.
    std::ofstream(root_ + "/svg/arrows/a.txt") << "text";
    Serve({"路由", "设置", "SVG图库"}, [this](app::config::Config& s) {
      s.svg = root_ + "/svg";
      s.file_server = root_ + "/fs";
      s.media_library_path = "media";
    });
  }
  // The base class is torn down first, so the folder is removed only after its cleanup has run.
  void TearDown() override {
    FrontTest::TearDown();
    fs::remove_all(root_);
  }
  // Uploads one file as a multipart form. An empty user is how the tests send a request without a
  // signed-in caller.
  http_test::Reply Send(const std::string& category, const std::string& name, const std::string& bytes,
                        const std::string& user = "ann") {
    return Call("POST", "/core/svg/" + category, http_test::MultipartBody({}, bytes, name), user,
                {std::string("Content-Type: ") + http_test::kMultipartType});
  }
  // Gives empty text for a file that cannot be opened, so a missing file fails the comparison
  // instead of throwing.
  std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Gives 0 when the body is not a JSON object with a numeric "code", which matches none of the
  // codes expected here.
  static int64_t CodeOf(const http_test::Reply& r) {
    try {
      return json::Parse(r.body).as_object().at("code").to_number<int64_t>();
    } catch (...) {
      return 0;
    }
  }
  const std::string root_ = testing_support::MakeTempDir("core-svg-");
};

TEST_P(SvgFrontTest, CategoriesUploadsAndDeletes) {
  if (!served_) return;
  // The files of a built-in category come from the cache, and only the category list fills it.
  // Before that first list even an existing folder is unknown, so the order of these requests
  // matters.
  EXPECT_EQ(CodeOf(Call("GET", "/core/svg/arrows/category/files", "", "")), 120130001);
  EXPECT_EQ(Call("GET", "/core/svg/category", "", "").body, R"(["arrows"])");
  EXPECT_EQ(json::Parse(Call("GET", "/core/svg/arrows/category/files", "", "").body),
            json::Parse(R"(["text","<svg>b</svg>"])"));
  EXPECT_NE(Call("GET", "/core/svg/categoryProject", "", "ann").status, 200);  // no uploads yet

  EXPECT_EQ(Send("icons", "Icon.SVG", "<svg>i</svg>").status, 200);
  // A second upload under the same name is refused and does not overwrite the first.
  EXPECT_EQ(CodeOf(Send("icons", "Icon.SVG", "<svg>i</svg>")), 120090003);
  // The kind is decided by the name's ending, so ".tgz" is refused without a look at the bytes.
  EXPECT_EQ(CodeOf(Send("icons", "set.tgz", "x")), 120100006);
  // "%20" is a single space, which is trimmed to an empty category name.
  EXPECT_EQ(CodeOf(Send("%20", "a.svg", "x")), 120100004);
  const std::string made = root_ + "/made";
  fs::create_directories(made);
  std::ofstream(root_ + "/make.py") << kMake;
  // An assertion, since the uploads below need these archives; python3 must be installed where the
  // test runs.
  ASSERT_EQ(std::system(("python3 " + root_ + "/make.py " + made).c_str()), 0);
  http_test::Reply r = Send("set", "set.tar.gz", Bytes(made + "/set.tar.gz"));
  // An error status does not mean that nothing was stored: the entries that failed are listed in
  // the message, and "a.svg" is on disk all the same.
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("b.png 非svg格式,"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("文件 c/ 类型不正确"), std::string::npos) << r.body;
  const std::string project_dir = root_ + "/svg/projects/" + project_;
  EXPECT_EQ(Bytes(project_dir + "/set/a.svg"), "<svg>a</svg>");
  r = Send("nest", "nested.zip", Bytes(made + "/nested.zip"));
  EXPECT_NE(r.body.find("写 x/y.svg 文件错误"), std::string::npos) << r.body;
  EXPECT_EQ(Bytes(project_dir + "/nest/z.svg"), "<svg>z</svg>");
  // A name that climbs refuses the whole archive.
  EXPECT_EQ(CodeOf(Send("slip", "slip.tar.gz", Bytes(made + "/slip.tar.gz"))), 120100040);
  // "ok.svg" is a good entry that comes first in the archive, so its absence shows that all names
  // are checked before anything is written.
  EXPECT_FALSE(fs::exists(project_dir + "/slip/ok.svg"));
  // From "projects/<project>/slip", two steps up lead to "projects", which is where the climbing
  // entry would have landed.
  EXPECT_FALSE(fs::exists(root_ + "/svg/projects/escape.svg"));

  // "slip" is missing from the list because the refused archive did not even get its folder made.
  EXPECT_EQ(Call("GET", "/core/svg/categoryProject", "", "ann").body, R"(["icons","nest","set"])");
  EXPECT_EQ(json::Parse(Call("GET", "/core/svg/set/categoryProject/files", "", "").body),
            json::Parse(R"(["<svg>a</svg>"])"));
  // The file to delete is named by its content. A text that matches no file still answers 200 and
  // removes nothing.
  EXPECT_EQ(Call("DELETE", "/core/svg/set?file=nothing", "", "ann").status, 200);
  EXPECT_TRUE(fs::exists(project_dir + "/set/a.svg"));
  EXPECT_EQ(Call("DELETE", "/core/svg/set?file=%3Csvg%3Ea%3C%2Fsvg%3E", "", "ann").status, 200);
  EXPECT_FALSE(fs::exists(project_dir + "/set/a.svg"));
  // Writes need a user.
  EXPECT_EQ(Send("icons", "n.svg", "<svg/>", "").status, 401);
  EXPECT_EQ(Call("DELETE", "/core/svg/nest?file=%3Csvg%3Ez%3C%2Fsvg%3E", "", "").status, 401);
  EXPECT_TRUE(fs::exists(project_dir + "/nest/z.svg"));
  // The encoded dots arrive as "..", which is refused as a category name.
  EXPECT_EQ(Call("GET", "/core/svg/%2E%2E/categoryProject/files", "", "").status, 400);
}

// A fresh install has no SVG folder until the first upload makes it, whatever the kind.
TEST_P(SvgFrontTest, UploadsOfEveryKindWorkOnAFreshInstall) {
  if (!served_) return;
  const std::string made = root_ + "/made-fresh";
  fs::create_directories(made);
  std::ofstream(root_ + "/fresh.py") << R"PY(
import io, sys, tarfile, zipfile
out = sys.argv[1]
with tarfile.open(out + "/one.tar.gz", "w:gz") as t:
    info = tarfile.TarInfo("t.svg"); info.size = 6; t.addfile(info, io.BytesIO(b"<svg/>"))
with zipfile.ZipFile(out + "/one.zip", "w") as z:
    z.writestr("z.svg", b"<svg/>")
)PY";
  ASSERT_EQ(std::system(("python3 " + root_ + "/fresh.py " + made).c_str()), 0);
  const std::vector<std::tuple<std::string, std::string, std::string>> kinds = {
      {"a.svg", "<svg/>", "a.svg"}, {"one.tar.gz", Bytes(made + "/one.tar.gz"), "t.svg"},
      {"one.zip", Bytes(made + "/one.zip"), "z.svg"}};
  for (const auto& [name, bytes, stored] : kinds) {
    SCOPED_TRACE(name);
    const std::string folder = root_ + "/fresh/svg";
    // Each kind starts with no library folder and a newly started service, so one upload cannot
    // profit from folders that an earlier one made.
    fs::remove_all(root_ + "/fresh");
    served_.reset();
    Serve({"路由", "设置", "SVG图库"}, [&](app::config::Config& s) {
      s.svg = folder;
      s.file_server = root_ + "/fs";
      s.media_library_path = "media";
    });
    const http_test::Reply r = Send("icons", name, bytes);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Bytes(folder + "/projects/" + project_ + "/icons/" + stored), "<svg/>");
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(SvgFrontTest);

}  // namespace
}  // namespace svg
