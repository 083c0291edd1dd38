// The media library through the service's modules on loopback HTTP, over the test engine
// and real Redis, on a real temporary media tree: the listings, the writes with their log
// entries, the rights of the built-in library and the loading image, the files served
// back, and every entry point against the path attack table with the tree unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include "core/app/config.h"
#include "core/app/front_test_fixture.h"
#include "core/app/stores/unique_indexes.h"
#include "lib/entity/kinds.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace media_library {
namespace {

namespace fs = std::filesystem;

// Drives the media library over HTTP and checks each call three ways: by the reply, by the files
// under root_ on disk, and by the rows of the operation log. SetUp builds the tables, users and
// folders and then starts an instance; Start may be called again within a test to change settings,
// and it keeps the database, Redis and disk as they are. Tests send requests through Call, Upload
// or ChunkedUpload and compare Read, Tree and LogDiffs afterwards. When no database client or
// Redis is available, served_ stays empty, so each test returns at once on a null served_.
class MediaLibraryFrontTest : public app::testing::FrontTest<> {
 public:
  using FrontTest::Call;

 protected:
  // The order matters: the tables, users and folders exist before Start builds an instance over
  // them. Both early returns leave served_ unset, which the tests take as the sign to do nothing.
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::LogSchema()});
    SaveDocs(entity::UserSchema(), {R"({"id":"ann","name":"ann"})", R"({"id":"bob","name":"bob"})"});
    fs::create_directories(root_ + "/fs/default/icons");
    std::ofstream(root_ + "/fs/default/icons/a.svg") << "<svg/>";
    // This folder lies beside fs, not inside it, so no library path may reach it. The path table
    // test links to it and names it through "..".
    fs::create_directories(root_ + "/outside");
    std::ofstream(root_ + "/outside/secret.txt") << "secret";
    Start(false);
  }
  // The second instance was built from client_, redis_ and broker_, so it goes before the base
  // class tears down. The tree is removed last, when the base TearDown has run.
  void TearDown() override {
    second_.reset();
    FrontTest::TearDown();
    fs::remove_all(root_);
  }
  // The old instance is destroyed before the new one is built, so nothing held only in its memory
  // survives; tests use this both to change settings and to play a restart. The byte cap is
  // written uint64_t{4} << 30 because 4 GiB (4294967296) does not fit in 32 bits.
  void Start(bool default_mod, uint64_t archive_entries = 100000, uint64_t archive_bytes = uint64_t{4} << 30) {
    served_.reset();
    Serve(kModules, Configure(default_mod, archive_entries, archive_bytes));
  }
  // A second instance of the service on the same database, Redis and folders.
  void StartSecond() {
    // It takes the same module set but fixed settings: a read-only built-in library and the
    // default archive caps, whatever the last Start was given.
    second_ = std::make_unique<app::testing::ServedModules>(client_, redis_, broker_, kModules, "root",
                                                            Configure(false, 100000, uint64_t{4} << 30));
  }
  // Returns a function that is applied to the config when an instance is built. The settings are
  // captured by value, because the parameters are gone by the time it runs. With these paths a
  // project's files lie in root_/fs/media/<project>, the built-in library in root_/fs/default.
  std::function<void(app::config::Config&)> Configure(bool default_mod, uint64_t archive_entries,
                                                      uint64_t archive_bytes) {
    return [this, default_mod, archive_entries, archive_bytes](app::config::Config& s) {
      s.file_server = root_ + "/fs";
      s.app.file_server.file_server = root_ + "/fs";
      s.app.file_server.file_server_type = "localhost";
      s.media_library_path = "media";
      s.system_default_media_library = "default";
      s.user_files_path = "userFiles";
      s.system_default_media_library_mod = default_mod;
      s.media_archive.entries = archive_entries;
      s.media_archive.unpacked_bytes = archive_bytes;
    };
  }

 public:
  // One call answered by the first instance (0) or the second (1).
  http_test::Reply CallOn(int instance, const std::string& method, const std::string& path, std::string body,
                          const std::string& user, std::vector<std::string> headers = {}) {
    // Instance 1 needs an earlier StartSecond, since second_ is dereferenced below. Its project
    // header and bearer token are added by hand, and the token is issued by the second instance
    // itself.
    if (instance == 0) return Call(method, path, std::move(body), user, std::move(headers));
    headers.push_back("x-request-project: " + project_);
    headers.push_back("Authorization: Bearer " + second_->TokenOf(project_, user));
    http_test::Options o;
    o.headers = std::move(headers);
    o.body = std::move(body);
    return http_test::Fetch(method, second_->http->Url(path), o);
  }

 protected:
  // Both instances are built from this one set, so a request can go to either of them.
  inline static const std::set<std::string> kModules = {"路由", "静态文件", "设置", "操作日志写入", "画面存储",
                                                        "角色存储", "用户存储", "角色", "媒体库"};
  std::unique_ptr<app::testing::ServedModules> second_;

  // Sends one multipart upload. The query is appended as it stands, so callers pass values through
  // Esc where they hold slashes or non-ASCII text. The route parameter lets the same body go to
  // the archive and loading image entry points.
  http_test::Reply Upload(const std::string& query, const std::string& name, const std::string& bytes,
                          const std::string& user = "ann", const std::string& route = "/core/mediaLibrary/upload") {
    return Call("POST", route + query, http_test::MultipartBody({}, bytes, name), user,
                {std::string("Content-Type: ") + http_test::kMultipartType});
  }
  // Percent-encodes each byte except letters, digits, "-", "_" and ".". A slash is encoded too,
  // and UTF-8 goes byte by byte: "a/中" becomes "a%2F%E4%B8%AD".
  static std::string Esc(const std::string& text) {
    std::string out;
    // The unsigned type matters: a negative char is not a valid argument for isalnum, and would
    // print as more than two hex digits.
    for (unsigned char ch : text) {
      if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') {
        out += static_cast<char>(ch);
      } else {
        // Room for the percent sign, two hex digits and the closing NUL.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", ch);
        out += buf;
      }
    }
    return out;
  }
  static json::object Doc(const std::string& text) { return json::Parse(text).as_object(); }
  // Reads the "code" field of a reply. A body that is not a JSON object, or has no numeric code,
  // gives 0, so a plain success such as "true" never equals one of the refusal codes compared
  // here.
  static int64_t CodeOf(const http_test::Reply& r) {
    try {
      return json::Parse(r.body).as_object().at("code").to_number<int64_t>();
    } catch (...) {
      return 0;
    }
  }
  // Reads a file relative to root_ in binary. A file that cannot be opened gives an empty string,
  // so a match with non-empty text also proves that the file exists.
  std::string Read(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every path below the temporary root with its size (folders -1) and link target.
  std::map<std::string, std::string> Tree() {
    // Each relative path maps to the whole content of the file, to "dir" for a folder, or to "->
    // target" for a link. Comparing two such maps therefore shows a changed byte, an added empty
    // folder or a redirected link, but not a changed time stamp.
    std::map<std::string, std::string> out;
    // The iterator does not descend into linked folders by default, so the contents of a link's
    // target are not listed a second time under the link.
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      std::string what;
      // Links are tested first because is_directory follows them: a link to a folder would
      // otherwise be recorded as "dir" and its target lost.
      if (fs::is_symlink(it->symlink_status())) {
        what = "-> " + fs::read_symlink(p).string();
      } else if (it->is_directory()) {
        what = "dir";
      } else {
        what = Read(fs::relative(p, root_).string());
      }
      out[fs::relative(p, root_).string()] = what;
    }
    return out;
  }
  // Returns the "diff" text of this project's log rows of one type. No sort order is asked for, so
  // a test with several rows should search them rather than rely on positions. The tests call it
  // right after a reply, so the entry must be stored by the time the reply is sent.
  std::vector<std::string> LogDiffs(const std::string& type) {
    db::QueryOption q;
    q.filter = json::object{{"type", type}};
    db::Holder rows{{}, &entity::LogSchema().Table()};
    client_->FindFilter(c_, project_, "log", std::move(q), &rows);
    std::vector<std::string> out;
    for (const entity::Row& row : rows.rows) out.push_back(row.Text("diff"));
    return out;
  }

  // Set when the fixture object is constructed, before SetUp. GoogleTest makes a new object for
  // each test, so no two tests share a tree.
  const std::string root_ = testing_support::MakeTempDir("core-media-front-");
  // The folder on disk that an empty catalog stands for; an upload with no catalog lands directly
  // in it.
  std::string ProjectDir() const { return root_ + "/fs/media/" + project_; }
};

// Shows that the listing is not a pure read: it creates the caller's own folders. Other tests call
// it for this effect before they use 我的文件.
TEST_P(MediaLibraryFrontTest, RootListingOfAFreshProject) {
  if (!served_) return;
  http_test::Reply r = Call("GET", "/core/mediaLibrary", "", "ann");
  ASSERT_EQ(r.status, 200) << r.body;
  json::array list = json::Parse(r.body).as_array();
  std::vector<std::string> names;
  for (const json::value& v : list) names.emplace_back(v.at("name").as_string());
  // A project without files of its own still lists these four entries, in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"内置资源", "我的文件", "共享自定义组件", "共享驱动模板"}));
  // The displayed names are not folder names: 内置资源 is served from "default", and 我的文件 from
  // userFiles/<user> inside the project.
  EXPECT_EQ(list.at(0).at("filePath").as_string(), "/core/fileServer/default");
  EXPECT_EQ(list.at(1).at("filePath").as_string(), "/core/fileServer/media/" + project_ + "/userFiles/ann");
  EXPECT_EQ(list.at(2).at("fileSource").as_string(), "");
  EXPECT_TRUE(fs::is_directory(ProjectDir() + "/userFiles/ann/自定义组件"));
  EXPECT_TRUE(fs::is_directory(ProjectDir() + "/userFiles/ann/驱动模板"));
  // The search walks the three branches; the built-in library's entries say so.
  r = Call("GET", "/core/mediaLibrary/find?name=svg", "", "ann");
  ASSERT_EQ(r.status, 200) << r.body;
  list = json::Parse(r.body).as_array();
  // Only a.svg matches "svg", and it does so by its extension. The folders created by the listing
  // above add no hits.
  ASSERT_EQ(list.size(), 1u) << r.body;
  EXPECT_EQ(list.at(0).at("path").as_string(), "内置资源/icons/a.svg");
  EXPECT_EQ(list.at(0).at("category").as_string(), "img");
  r = Call("GET", "/core/mediaLibrary/all/dir", "", "ann");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::Parse(r.body).as_array().at(0).at("child").as_array().size(), 2u) << r.body;
}

// Follows a file from its upload to the URL in the reply and back through the file server, then
// tries the same name again without and with an action.
TEST_P(MediaLibraryFrontTest, UploadsAndTheFilesServedBack) {
  if (!served_) return;
  http_test::Reply r = Upload("?catalog=" + Esc("我的文件/pics"), "a.png", "png-bytes");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string url = std::string(Doc(r.body).at("url").as_string());
  EXPECT_EQ(url, "/core/fileServer/media/" + project_ + "/userFiles/ann/pics/a.png");
  // Fetched with no token and no project header, so the file route has to answer by URL alone.
  http_test::Reply got = http_test::Fetch("GET", served_->http->Url(url), {});
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "png-bytes");
  // Without an action a taken name is refused, and the log says why.
  r = Upload("?catalog=" + Esc("我的文件/pics"), "a.png", "again");
  EXPECT_EQ(CodeOf(r), 120100001) << r.body;
  r = Upload("?catalog=" + Esc("我的文件/pics") + "&action=rename", "a.png", "again");
  // The first URL ends in "a.png", 5 characters, so the cut at url.size() - 5 keeps the shared
  // folder part out. What remains of the new URL is the longer name "a_1.png".
  EXPECT_EQ(std::string(Doc(r.body).at("url").as_string()).substr(url.size() - 5), "a_1.png") << r.body;
  r = Upload("", "top.txt", "t");
  EXPECT_EQ(Doc(r.body).at("url").as_string(), "/core/fileServer/media/" + project_ + "/top.txt") << r.body;
  const std::vector<std::string> diffs = LogDiffs("媒体库上传文件");
  // Four uploads were sent and four entries are expected, so the refused one is logged as well.
  ASSERT_EQ(diffs.size(), 4u);
  auto has = [&](std::string_view text) {
    // Searches all the entries, so the test does not depend on the order in which the rows come
    // back.
    return std::any_of(diffs.begin(), diffs.end(), [&](const std::string& d) { return d.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("文件上传到媒体库失败:"));
  EXPECT_TRUE(has("上传(top.txt)到媒体库(所有文件)"));
}

// The steps build on each other: files made by one part are copied, renamed, moved and deleted by
// the next, so reordering them changes the expected names and codes.
TEST_P(MediaLibraryFrontTest, FoldersMovesCopiesAndDeletes) {
  if (!served_) return;
  auto mk = [&](const std::string& body) { return Call("POST", "/core/mediaLibrary/mkdir", body, "ann"); };
  EXPECT_EQ(mk(R"({"catalog":"","dirName":"pics"})").status, 200);
  EXPECT_EQ(CodeOf(mk(R"({"catalog":"","dirName":"pics"})")), 120100012);
  EXPECT_EQ(CodeOf(mk(R"({"catalog":"","dirName":""})")), 120100004);
  // 内置资源 is reserved only at the root of the library. The next call makes a folder of that name
  // below "a", and creates "a" itself on the way.
  EXPECT_EQ(CodeOf(mk(R"({"catalog":"","dirName":"内置资源"})")), 120100010);
  EXPECT_EQ(mk(R"({"catalog":"a","dirName":"内置资源"})").status, 200);
  // Three blanks count as a name, while the empty string is refused above.
  EXPECT_EQ(mk(R"({"catalog":"","dirName":"   "})").status, 200);
  EXPECT_TRUE(fs::is_directory(ProjectDir() + "/a/内置资源"));
  // Three of the six calls succeeded and three were refused; each of them leaves an entry.
  EXPECT_EQ(LogDiffs("媒体库新建目录").size(), 6u);

  ASSERT_EQ(Upload("?catalog=pics", "a.png", "a").status, 200);
  auto patch = [&](const std::string& route, const std::string& from, const std::string& to) {
    return Call("PATCH", "/core/mediaLibrary/" + route,
                json::Marshal(json::object{{"oldPath", from}, {"newPath", to}}), "ann");
  };
  // For a copy, newPath is the target folder and not the full target name. Copying into the file's
  // own folder meets the taken name, so the copy becomes a_1.png instead of being refused.
  EXPECT_EQ(patch("copy", "pics/a.png", "pics").status, 200);
  EXPECT_EQ(Read("fs/media/" + project_ + "/pics/a_1.png"), "a");
  EXPECT_EQ(LogDiffs("媒体库复制文件").at(0), "复制文件(pics/a.png)到(pics/a_1.png)");
  // A rename gives the full new path and, unlike a copy, never picks another name: a taken one is
  // refused.
  EXPECT_EQ(CodeOf(patch("rename", "pics/a.png", "pics/a_1.png")), 120100009);
  EXPECT_EQ(patch("rename", "pics/a.png", "pics/b.png").status, 200);
  ASSERT_EQ(Call("GET", "/core/mediaLibrary", "", "ann").status, 200);  // makes the user's folder
  EXPECT_EQ(patch("move", "pics/b.png", "我的文件/b.png").status, 200);
  EXPECT_EQ(Read("fs/media/" + project_ + "/userFiles/ann/b.png"), "a");
  // The entry 我的文件 itself cannot be moved, although files can be moved into it. The built-in
  // library is refused with a different code.
  EXPECT_EQ(CodeOf(patch("move", "我的文件", "x")), 120100023);
  EXPECT_EQ(CodeOf(patch("move", "内置资源", "x")), 120100009);

  auto del = [&](const std::string& query) { return Call("DELETE", "/core/mediaLibrary" + query, "", "ann"); };
  EXPECT_EQ(del("?path=pics").status, 200);  // no bin: nothing changes
  EXPECT_TRUE(fs::exists(ProjectDir() + "/pics/a_1.png"));
  // "yes" is not accepted as a boolean, while "true" and "1" both pass this step in the calls
  // below and are judged by their path.
  http_test::Reply bad = del("?path=pics&completeDelete=yes");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("彻底删除字段转布尔值失败"), std::string::npos) << bad.body;
  // An empty path and a lone slash both mean the root of the library, which cannot be deleted.
  EXPECT_EQ(CodeOf(del("?path=&completeDelete=true")), 120100024);
  EXPECT_EQ(CodeOf(del("?path=%2F&completeDelete=1")), 120100024);
  // The two folders that the listing creates for each user are protected; the code is the same as
  // for moving 我的文件.
  EXPECT_EQ(CodeOf(del("?path=" + Esc("我的文件/自定义组件") + "&completeDelete=true")), 120100023);
  EXPECT_EQ(del("?path=pics&completeDelete=true").status, 200);
  EXPECT_FALSE(fs::exists(ProjectDir() + "/pics"));
  EXPECT_EQ(LogDiffs("媒体库删除文件").at(0), "彻底删除文件(pics)");
}

// Runs the same upload under both settings of the built-in library, and so needs a restart in the
// middle.
TEST_P(MediaLibraryFrontTest, TheBuiltInLibraryAndTheLoadingImage) {
  if (!served_) return;
  // Read-only: refused with its code and no log entry.
  EXPECT_EQ(CodeOf(Upload("?catalog=" + Esc("内置资源/icons"), "b.svg", "<svg/>")), 120100009);
  // This differs from a refused name clash, which does leave a log entry in the upload test.
  EXPECT_TRUE(LogDiffs("媒体库上传文件").empty());
  // Rebuilds the instance with the built-in library writable; the files and the database stay.
  Start(true);
  // Writable: an administrator's only.
  http_test::Reply plain = Upload("?catalog=" + Esc("内置资源/icons"), "b.svg", "<svg/>", "ann");
  EXPECT_EQ(plain.status, 401) << plain.body;
  // Checked on disk as well, since a refusal sent after the file was written would still answer
  // 401.
  EXPECT_FALSE(fs::exists(root_ + "/fs/default/icons/b.svg"));
  http_test::Reply admin = Upload("?catalog=" + Esc("内置资源/icons"), "b.svg", "<svg/>", "root");
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_EQ(Doc(admin.body).at("url").as_string(), "/core/fileServer/default/icons/b.svg");
  // The loading image: one per project, replaced whole.
  http_test::Reply first = Upload("", "x.png", "first", "root", "/core/mediaLibrary/upload/loading");
  ASSERT_EQ(first.status, 200) << first.body;
  // The stored name comes from the project and ends in .gif, whatever name was uploaded; here it
  // was x.png.
  EXPECT_EQ(Doc(first.body).at("url").as_string(), "/core/fileServer/loadingImg/" + project_ + ".gif");
  ASSERT_EQ(Upload("", "y.gif", "2nd", "root", "/core/mediaLibrary/upload/loading").status, 200);
  // The second image is shorter on purpose. Writing "2nd" over "first" without truncating would
  // leave "2ndst".
  EXPECT_EQ(Read("fs/loadingImg/" + project_ + ".gif"), "2nd");
}

// Sends each path form to nine calls that take a path, expects 400 from each, and finally compares
// the whole tree with the snapshot taken before the loop.
TEST_P(MediaLibraryFrontTest, EveryEntryPointAgainstThePathTable) {
  if (!served_) return;
  // Both listings must come before the snapshot. They create the users' folders, which would
  // otherwise count as a change, and the line below writes into bob's.
  ASSERT_EQ(Call("GET", "/core/mediaLibrary", "", "bob").status, 200);  // bob's folder exists
  ASSERT_EQ(Call("GET", "/core/mediaLibrary", "", "ann").status, 200);
  std::ofstream(ProjectDir() + "/userFiles/bob/private.txt") << "bob's";
  std::ofstream(ProjectDir() + "/keep.txt") << "keep";
  // A link inside the project that leads out of the served tree, for the "out/..." forms and the
  // calls after the loop.
  fs::create_directory_symlink(root_ + "/outside", ProjectDir() + "/out");
  // The forms climb with "..", use a backslash or a control byte, climb out of a displayed name,
  // name the real userFiles folder to get at another user's files, or pass through the link.
  const std::vector<std::string> forms = {
      "..", "a/../..", "/..", "a\\b", "a%00b", "a%01b", "我的文件/../bob", "我的文件/../../..", "内置资源/../media",
      "内置资源/../../outside", "userFiles", "userFiles/bob", "out/secret.txt", "out/x/y",
  };
  const std::map<std::string, std::string> before = Tree();
  for (const std::string& raw : forms) {
    // The "%00" forms are sent as they are; the others percent-encoded.
    const std::string q = raw.find('%') != std::string::npos ? raw : Esc(raw);
    // JSON bodies are not percent-decoded, so there the form must hold the real byte instead of
    // its "%" spelling.
    std::string form = raw;
    // The explicit length keeps the NUL: built from the bare literal, the string would end after
    // "a".
    if (raw == "a%00b") form = std::string("a\0b", 3);
    // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would
    // be the single byte 0x1b.
    if (raw == "a%01b") form = "a\x01" "b";
    SCOPED_TRACE(raw);
    // The position in this list is the number printed when a check fails. The uploads use
    // action=cover, so that a taken name cannot be the reason for a refusal.
    const std::vector<http_test::Reply> replies = {
        Call("GET", "/core/mediaLibrary?catalog=" + q, "", "ann"),
        Upload("?catalog=" + q + "&action=cover", "x.txt", "x"),
        Call("POST", "/core/mediaLibrary/mkdir", json::Marshal(json::object{{"catalog", form}, {"dirName", "d"}}), "ann"),
        Call("PATCH", "/core/mediaLibrary/move", json::Marshal(json::object{{"oldPath", "keep.txt"}, {"newPath", form}}), "ann"),
        Call("PATCH", "/core/mediaLibrary/move", json::Marshal(json::object{{"oldPath", form}, {"newPath", "moved"}}), "ann"),
        Call("PATCH", "/core/mediaLibrary/rename", json::Marshal(json::object{{"oldPath", form}, {"newPath", "r"}}), "ann"),
        Call("PATCH", "/core/mediaLibrary/copy", json::Marshal(json::object{{"oldPath", form}, {"newPath", ""}}), "ann"),
        Call("PATCH", "/core/mediaLibrary/copy", json::Marshal(json::object{{"oldPath", "keep.txt"}, {"newPath", form}}), "ann"),
        Call("DELETE", "/core/mediaLibrary?completeDelete=true&path=" + q, "", "ann"),
    };
    for (size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(replies[i].status, 400) << i << " " << replies[i].body;
    }
  }
  // The link itself is an entry of the library: listed, never followed.
  EXPECT_EQ(Call("GET", "/core/mediaLibrary?catalog=out", "", "ann").status, 400);
  EXPECT_EQ(Upload("?catalog=out&action=cover", "x.txt", "x").status, 400);
  EXPECT_EQ(Call("POST", "/core/mediaLibrary/mkdir", R"({"catalog":"out","dirName":"d"})", "ann").status, 400);
  // The link is refused both as the source of a copy and, in the next call, as its target.
  EXPECT_EQ(Call("PATCH", "/core/mediaLibrary/copy", R"({"oldPath":"out","newPath":"我的文件"})", "ann").status, 400);
  EXPECT_EQ(Call("PATCH", "/core/mediaLibrary/copy", R"({"oldPath":"keep.txt","newPath":"out"})", "ann").status, 400);
  // Names that are no plain segment: an upload named "..", a folder "../x".
  EXPECT_EQ(CodeOf(Upload("?action=cover", "..", "x")), 120100040);
  EXPECT_EQ(CodeOf(Upload("?action=cover", ".", "x")), 120100040);
  EXPECT_EQ(CodeOf(Call("POST", "/core/mediaLibrary/mkdir", R"({"catalog":"","dirName":"../x"})", "ann")), 120100040);
  // A project id that is no plain segment, or names a folder of the file server's own.
  for (std::string project : {"..", "loadingImg", "media", "default"}) {
    // Fetched directly because Call sends the test's own project. The token is issued for the odd
    // project id itself, so the two headers agree and the id alone is at fault.
    http_test::Reply r = http_test::Fetch("GET", served_->http->Url("/core/mediaLibrary"),
                                          {{"x-request-project: " + project,
                                            "Authorization: Bearer " + served_->TokenOf(project, "ann")}});
    EXPECT_EQ(r.status, 400) << project << " " << r.body;
  }
  // Tree starts at root_, so this also covers the outside folder, bob's file and the built-in
  // library.
  EXPECT_EQ(Tree(), before);
}


// Chunked uploads: the file cut into chunks of `size` bytes, each sent as the front end
// sends it.
class ChunkedUpload {
 public:
  // The hash of the content by `digest` (MD5 as the front end sends it, or another).
  ChunkedUpload(MediaLibraryFrontTest* t, std::string content, size_t size, std::string name = "big.bin",
                const EVP_MD* digest = EVP_md5())
      : t_(t), content_(std::move(content)), size_(size), name_(std::move(name)) {
    // The hash covers the whole content, not a chunk, and is sent unchanged with each chunk.
    hash_ = Hex(content_, digest);
  }
  // Rounds up: 1000 bytes in chunks of 64 give 1063 / 64 = 16, fifteen full chunks and a last one
  // of 40 bytes. The size must not be zero, and empty content has no chunks.
  size_t count() const { return (content_.size() + size_ - 1) / size_; }
  const std::string& content() const { return content_; }
  // Announces the upload. This is the only request that names the target folder, since the chunks
  // carry no catalog, so the service has to remember it between the calls. The catalog is inserted
  // without encoding, so pass plain names only.
  http_test::Reply Prepare(const std::string& catalog, const std::string& user = "ann", int instance = 0) {
    return t_->CallOn(instance, "POST", "/core/mediaLibrary/prepare",
                      "fileSize=" + std::to_string(content_.size()) + "&contentHash=" + hash_ + "&catalog=" + catalog,
                      user, {"Content-Type: application/x-www-form-urlencoded"});
  }
  // Sends chunk i to an instance of the service; `edit` may change the fields and the part
  // before it goes.
  http_test::Reply Send(size_t i, const std::string& user = "ann",
                        const std::function<void(std::map<std::string, std::string>&, std::string&)>& edit = nullptr,
                        int instance = 0) {
    // The range is half open and cut at the end of the content: chunk 15 of 1000 bytes by 64
    // covers 960 to 1000. An index equal to count() gives an empty range when the content divides
    // evenly; a start beyond the content would make substr throw.
    const size_t start = i * size_, end = std::min(content_.size(), start + size_);
    std::map<std::string, std::string> f = {
        {"fileHash", hash_},
        {"chunkName", name_ + "_" + std::to_string(i)},
        {"chunkNum", std::to_string(count())},
        {"start", std::to_string(start)},
        {"end", std::to_string(end)},
        {"total", std::to_string(content_.size())},
        {"index", std::to_string(i)},
        {"fileName", name_},
    };
    std::string part = content_.substr(start, end - start);
    // Runs after all the fields are computed, and nothing is recomputed afterwards. A part
    // shortened here still claims its old start and end, which is what the refusal tests need.
    if (edit) edit(f, part);
    std::string body;
    // Each field is a form part of its own, with the chunk's bytes last. The boundary written here
    // must be the one that kMultipartType announces, and the final one carries the extra "--" that
    // ends the form.
    for (const auto& [k, v] : f) body += "--b0undary\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    body += "--b0undary\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"blob\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" + part + "\r\n--b0undary--\r\n";
    return t_->CallOn(instance, "POST", "/core/mediaLibrary/uploadChunk", body, user,
                      {std::string("Content-Type: ") + http_test::kMultipartType});
  }
  // Public and not const, because tests read it to borrow another content's hash, or overwrite it
  // with a malformed one after construction.
  std::string hash_;

 private:
  // Gives the digest as lowercase hex, two digits a byte: 32 characters for MD5, 40 for SHA-1 and
  // 64 for SHA-256. The buffer is large enough for any digest OpenSSL offers.
  static std::string Hex(const std::string& s, const EVP_MD* digest) {
    std::string hex;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(s.data(), s.size(), out, &size, digest, nullptr);
    for (unsigned i = 0; i < size; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", out[i]);
      hex += b;
    }
    return hex;
  }
  // Borrowed, not owned; the test object must outlive the upload.
  MediaLibraryFrontTest* t_;
  std::string content_;
  size_t size_;
  std::string name_;
};

// Repeatable bytes that differ by position and by seed, so a chunk written at a wrong offset or
// taken from another upload shows up. With seed 1 they begin 7, 38, 69. The i / 251 term breaks
// the period of 256 that i * 31 alone would have.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xff);
  return s;
}

// Sends whole files in order, backwards and from many threads at once. The finished file must be
// the same in each case, so no chunk may rely on an earlier one having arrived.
TEST_P(MediaLibraryFrontTest, ChunkedUploadsInAnyOrder) {
  if (!served_) return;
  // The target folder must exist beforehand; an upload into one that does not is refused.
  fs::create_directories(ProjectDir() + "/up");
  const std::string content = Pattern(1000, 1);
  // In order, with a chunk sent twice.
  ChunkedUpload in_order(this, content, 64, "a.bin");
  EXPECT_EQ(in_order.Prepare("up").body, R"({"uploaded":false,"uploadedChunkList":[]})");
  for (size_t i = 0; i < in_order.count(); ++i) {
    http_test::Reply r = in_order.Send(i);
    ASSERT_EQ(r.body, "true") << i << " " << r.body;
    // A repeated chunk must be accepted and not counted twice; the list size checked after the
    // loop would show an extra record.
    if (i == 3) {
      ASSERT_EQ(in_order.Send(i).body, "true");
    }
  }
  EXPECT_EQ(Read("fs/media/" + project_ + "/up/a.bin"), content);
  http_test::Reply p = in_order.Prepare("up");
  EXPECT_NE(p.body.find(R"("uploaded":true)"), std::string::npos) << p.body;
  EXPECT_EQ(json::Parse(p.body).at("uploadedChunkList").as_array().size(), in_order.count());
  // Reversed, over an existing longer file, which is replaced whole.
  std::ofstream(ProjectDir() + "/up/b.bin") << std::string(5000, 'o');
  // The file already there has 5000 bytes and the new one 1000, so writing in place would leave
  // 4000 old bytes at the end.
  ChunkedUpload reversed(this, Pattern(1000, 9), 100, "b.bin");
  reversed.Prepare("up");
  // Counting down with an unsigned index: the test reads i before the decrement, so the body sees
  // 9 down to 0 and the loop ends without wrapping inside it.
  for (size_t i = reversed.count(); i-- > 0;) ASSERT_EQ(reversed.Send(i).body, "true") << i;
  EXPECT_EQ(Read("fs/media/" + project_ + "/up/b.bin"), Pattern(1000, 9));
  // In parallel.
  ChunkedUpload parallel(this, Pattern(3000, 2), 100, "c.bin");
  parallel.Prepare("up");
  std::vector<std::thread> senders;
  // The threads only count their accepted replies; the check is made on the main thread after all
  // of them have joined.
  std::atomic<int> accepted{0};
  for (size_t i = 0; i < parallel.count(); ++i) {
    senders.emplace_back([&, i] { accepted += parallel.Send(i).body == "true"; });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(accepted.load(), static_cast<int>(parallel.count()));
  EXPECT_EQ(Read("fs/media/" + project_ + "/up/c.bin"), Pattern(3000, 2));
  // Nothing of the staging lies in the served tree.
  for (const auto& [path, what] : Tree()) EXPECT_EQ(path.find(".part"), std::string::npos) << path;
}

// Each call differs from a valid chunk in one respect, so that the refusal can be put down to
// that.
TEST_P(MediaLibraryFrontTest, ChunkedUploadRefusals) {
  if (!served_) return;
  fs::create_directories(ProjectDir() + "/up");
  ChunkedUpload u(this, Pattern(500, 3), 100, "r.bin");
  u.Prepare("up");
  auto refused = [](const http_test::Reply& r) { return CodeOf(r) == 120100030; };
  EXPECT_TRUE(refused(u.Send(0, "ann", [](auto&, std::string& part) { part.pop_back(); })));  // a short part
  // Five chunks have the indexes 0 to 4. Index 5 covers the empty range 500 to 500, which is
  // consistent in itself but beyond the last chunk.
  EXPECT_TRUE(refused(u.Send(5, "ann", [](auto& f, std::string&) { f["start"] = "500"; f["end"] = "500"; })));
  // A chunk must be named <fileName>_<index>, so the dash is enough for a refusal.
  EXPECT_TRUE(refused(u.Send(0, "ann", [](auto& f, std::string&) { f["chunkName"] = "r.bin-0"; })));
  // Both names are changed together to keep them consistent, which leaves the file name ".." as
  // the only fault.
  EXPECT_TRUE(refused(u.Send(0, "ann", [](auto& f, std::string&) { f["fileName"] = ".."; f["chunkName"] = ".._0"; })));
  // This accepted chunk fixes a total of 500 and 5 chunks for the upload; the next two calls
  // contradict one of these figures each.
  ASSERT_EQ(u.Send(0).body, "true");
  EXPECT_TRUE(refused(u.Send(1, "ann", [](auto& f, std::string&) { f["total"] = "600"; })));  // disagrees
  EXPECT_TRUE(refused(u.Send(1, "ann", [](auto& f, std::string&) { f["chunkNum"] = "9"; })));
  // The last chunk completes the file, whose MD5 is not the hash: all of it is discarded.
  ChunkedUpload wrong(this, Pattern(300, 4), 100, "w.bin");
  const std::string other_hash = ChunkedUpload(this, Pattern(300, 5), 100).hash_;
  auto with_hash = [&](auto& f, std::string&) { f["fileHash"] = other_hash; };
  // The first two chunks must pass, because the hash covers the whole file and can only be checked
  // once the third is there. No prepare was sent for this upload, which is why the project's root
  // is where the test looks for the file afterwards.
  EXPECT_EQ(wrong.Send(0, "ann", with_hash).body, "true");
  EXPECT_EQ(wrong.Send(1, "ann", with_hash).body, "true");
  EXPECT_TRUE(refused(wrong.Send(2, "ann", with_hash)));
  EXPECT_FALSE(fs::exists(ProjectDir() + "/w.bin"));
  // A folder that does not exist.
  ChunkedUpload nowhere(this, Pattern(100, 6), 100, "n.bin");
  // The reply to prepare is not checked here; the refusal is expected at the first chunk.
  nowhere.Prepare("missing");
  EXPECT_TRUE(refused(nowhere.Send(0)));
  // Tokens: prepare answers 400/400, a chunk 401.
  http_test::Reply p = Call("POST", "/core/mediaLibrary/prepare", "fileSize=1", "", {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(p.status, 400);
  EXPECT_EQ(CodeOf(p), 400);
  EXPECT_EQ(u.Send(1, "").status, 401);
  // The header announces a multipart form but the body is none, so the request fails on its shape
  // before any field can be judged.
  EXPECT_EQ(Call("POST", "/core/mediaLibrary/uploadChunk", "not a form", "ann",
                 {std::string("Content-Type: ") + http_test::kMultipartType}).status, 400);
}

// Covers two things with one content: finished chunks are remembered across a restart, and the
// progress of one user does not count for another who sends the same file.
TEST_P(MediaLibraryFrontTest, ChunkedUploadsResumeAfterARestartAndKeepUsersApart) {
  if (!served_) return;
  fs::create_directories(ProjectDir() + "/ann-dir");
  fs::create_directories(ProjectDir() + "/bob-dir");
  const std::string content = Pattern(30000, 7);
  ChunkedUpload u(this, content, 100, "many.bin");  // 300 chunks
  u.Prepare("ann-dir", "ann");
  ChunkedUpload same(this, content, 100, "many.bin");
  same.Prepare("bob-dir", "bob");
  for (size_t i = 0; i < 150; ++i) ASSERT_EQ(u.Send(i, "ann").body, "true") << i;
  // Destroys the instance halfway, so the 150 chunks listed next can only come from what was
  // stored outside its memory.
  Start(false);  // the service starts again
  http_test::Reply p = u.Prepare("ann-dir", "ann");
  EXPECT_EQ(json::Parse(p.body).at("uploadedChunkList").as_array().size(), 150u);
  for (size_t i = 150; i < u.count(); ++i) ASSERT_EQ(u.Send(i, "ann").body, "true") << i;
  EXPECT_EQ(Read("fs/media/" + project_ + "/ann-dir/many.bin"), content);
  same.Prepare("bob-dir", "bob");
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(same.Send(i, "bob").body, "true") << i;
  // Bob has sent 3 of 300 chunks. If ann's completed records for the same hash counted for him,
  // his file would be finished already.
  EXPECT_FALSE(fs::exists(ProjectDir() + "/bob-dir/many.bin"));
}

// Two users upload one file into one folder at once, their chunks interleaved: each upload
// is his own (his records, staged file and check), so both end whole, under each hash form;
// a hash of no known form is refused at its first chunk.
TEST_P(MediaLibraryFrontTest, ChunkedUploadsOfTwoUsersEachEndWhole) {
  if (!served_) return;
  const struct {
    const char* name;
    const EVP_MD* digest;
    bool same_content;  // else each user sends a content of his own under the one name
    bool bob_backwards;
  } cases[] = {
      {"MD5, chunk by chunk", EVP_md5(), true, false},
      {"SHA-1, bob backwards", EVP_sha1(), true, true},
      {"SHA-256, bob backwards", EVP_sha256(), true, true},
      {"SHA-256, two contents", EVP_sha256(), false, false},
  };
  // The counter serves as folder name and as content seed, so each case has its own hash and
  // cannot meet the records of an earlier one.
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string folder = "two" + std::to_string(++n);
    fs::create_directories(ProjectDir() + "/" + folder);
    ChunkedUpload ann(this, Pattern(1000, n), 100, "f.bin", tc.digest);
    // Adding 50 to the seed gives other bytes of the same length, so only the hash and the content
    // tell the two uploads apart.
    ChunkedUpload bob(this, Pattern(1000, tc.same_content ? n : n + 50), 100, "f.bin", tc.digest);
    ann.Prepare(folder, "ann");
    ASSERT_EQ(ann.Send(0, "ann").body, "true");
    EXPECT_EQ(json::Parse(bob.Prepare(folder, "bob").body).at("uploadedChunkList"), json::array())
        << "a prepare lists the caller's own chunks";
    for (size_t i = 1; i < ann.count(); ++i) {
      // With 10 chunks bob runs one step behind ann: forwards he sends 0 to 8 while she sends 1 to
      // 9, backwards he sends 9 to 1. Either way one chunk of his is left for after the loop.
      const size_t b = tc.bob_backwards ? bob.count() - i : i - 1;
      ASSERT_EQ(bob.Send(b, "bob").body, "true") << "bob " << b;
      ASSERT_EQ(ann.Send(i, "ann").body, "true") << "ann " << i;
    }
    ASSERT_EQ(bob.Send(tc.bob_backwards ? 0 : bob.count() - 1, "bob").body, "true");  // bob finishes last
    // Ann's upload completes inside the loop and bob's after it, so the one file ends with bob's
    // content, also where the two contents differ.
    EXPECT_EQ(Read("fs/media/" + project_ + "/" + folder + "/f.bin"), bob.content());
    // Completion is kept for each user: both must see their own upload as finished, although only
    // the later file remains on disk.
    for (const auto& [u, user] : {std::pair{&ann, "ann"}, std::pair{&bob, "bob"}}) {
      const json::value p = json::Parse(u->Prepare(folder, user).body);
      EXPECT_EQ(p.at("uploaded"), true) << user;
      EXPECT_EQ(p.at("uploadedChunkList").as_array().size(), u->count()) << user;
    }
  }
  for (const auto& [path, what] : Tree()) {
    EXPECT_TRUE(path.find(".part") == std::string::npos && path.find(".check") == std::string::npos) << path;
  }

  // Hashes of no known form: nothing is staged or recorded.
  fs::create_directories(ProjectDir() + "/odd");
  // One value for each way to fail: too short, 48 hex digits (between SHA-1's 40 and SHA-256's
  // 64), the length of an MD5 but not hex, and 128 digits, twice those of a SHA-256.
  for (const std::string& hash : {std::string("abc123"), std::string(48, 'a'), std::string(32, 'z'), std::string(128, 'f')}) {
    ChunkedUpload odd(this, Pattern(300, 8), 100, "o.bin");
    // Set after construction, which would have computed a proper MD5.
    odd.hash_ = hash;
    odd.Prepare("odd");
    EXPECT_EQ(CodeOf(odd.Send(0)), 120100030) << hash;
    EXPECT_EQ(json::Parse(odd.Prepare("odd").body).at("uploadedChunkList"), json::array()) << hash;
  }
  EXPECT_FALSE(fs::exists(ProjectDir() + "/odd/o.bin"));
}

// A chunk table made before uploads had their user gains the column by the start-up
// migration; its records, of no user, are nobody's upload and bind none.
TEST_P(MediaLibraryFrontTest, ChunkRecordsOfBeforeTheUserColumn) {
  if (!served_) return;
  const entity::Schema& kind = entity::MediaLibraryFileChunk();
  // A copy of today's table description; taking the user column out of it gives the older shape,
  // in which the table is then created again.
  entity::TableDesc before = kind.Table();
  std::erase_if(before.columns, [](const entity::Column& c) { return c.name == "user"; });
  client_->DropTable(project_, kind.TableName());
  client_->CreateTable(c_, project_, kind.TableName(), before);
  ChunkedUpload u(this, Pattern(300, 12), 100, "old.bin");
  entity::Row old;
  // The record describes chunk 0 of this very upload, with the same hash, names and range and
  // marked SUCCESS. A lookup that ignored the user would report the chunk as already sent.
  for (const auto& [column, value] :
       std::initializer_list<std::pair<const char*, entity::Value>>{{"id", std::string("old-1")}, {"file_hash", u.hash_},
                                                                    {"chunk_name", std::string("old.bin_0")},
                                                                    {"file_name", std::string("old.bin")},
                                                                    {"status", std::string("SUCCESS")},
                                                                    {"catalog", std::string("up")},
                                                                    {"chunk_num", int64_t{3}}, {"start", int64_t{0}},
                                                                    {"end", int64_t{100}}, {"total", int64_t{300}},
                                                                    {"index", int64_t{0}}}) {
    old.Set(column, value);
  }
  // The record is saved with the older description, since the table has no user column yet, and it
  // keeps a pointer to it, so `before` must live until the save is done.
  std::vector<db::Record> rows{{std::move(old), &before}};
  client_->Save(c_, project_, kind.TableName(), &rows);

  const entity::Schema* kinds[] = {&kind};
  // Called by hand because the instance was started before the table was put into its older shape.
  app::AddMissingUniqueIndexes(*client_, kinds);
  fs::create_directories(ProjectDir() + "/up");
  // The old record must not appear as ann's progress; the loop below then sends all three chunks,
  // number 0 included.
  EXPECT_EQ(json::Parse(u.Prepare("up").body).at("uploadedChunkList"), json::array());
  for (size_t i = 0; i < u.count(); ++i) ASSERT_EQ(u.Send(i).body, "true") << i;
  EXPECT_EQ(Read("fs/media/" + project_ + "/up/old.bin"), u.content());
}

// Behind a balancer the chunks of one upload reach two instances: the folder "prepare" named
// on one holds for the chunks the other takes, and a last chunk both take at once leaves one
// whole file.
TEST_P(MediaLibraryFrontTest, ChunkedUploadAcrossTwoInstances) {
  if (!served_) return;
  StartSecond();
  fs::create_directories(ProjectDir() + "/shared");
  ChunkedUpload u(this, Pattern(2000, 11), 100, "x.bin");
  u.Prepare("shared", "ann", 0);
  // Sends 19 of the 20 chunks, the even ones to the first instance and the odd ones to the second,
  // so neither sees the whole upload.
  for (size_t i = 0; i + 1 < u.count(); ++i) {
    ASSERT_EQ(u.Send(i, "ann", nullptr, static_cast<int>(i % 2)).body, "true") << i;
  }
  // One slot for each thread, so the two write without sharing; they are read only after both
  // joins.
  std::string answers[2];
  std::thread a([&] { answers[0] = u.Send(u.count() - 1, "ann", nullptr, 0).body; });
  std::thread b([&] { answers[1] = u.Send(u.count() - 1, "ann", nullptr, 1).body; });
  a.join();
  b.join();
  EXPECT_EQ(answers[0], "true");
  EXPECT_EQ(answers[1], "true");
  EXPECT_EQ(Read("fs/media/" + project_ + "/shared/x.bin"), u.content());
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(ProjectDir() + "/shared")) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"x.bin"}) << "one file, no copies";
  // A chunk whose folder was not known to the instance taking it would have ended up here.
  EXPECT_FALSE(fs::exists(ProjectDir() + "/x.bin")) << "nothing in the project's root";
  EXPECT_NE(u.Prepare("shared", "ann", 1).body.find(R"("uploaded":true)"), std::string::npos);
}

// The archives of the table, made by python3's zipfile and tarfile.
constexpr const char* kMakeArchives = R"PY(
import io, os, sys, tarfile, zipfile
out = sys.argv[1]
gb = "中文名.txt".encode("gb18030")
class RawInfo(zipfile.ZipInfo):
    # A name stored as its bytes without the UTF-8 flag, as Chinese Windows archivers do.
    __slots__ = ("raw",)
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits & ~0x800
def zip_of(name, entries, gb_names=()):
    with zipfile.ZipFile(os.path.join(out, name), "w") as z:
        for n, data in entries:
            z.writestr(n, data)
        for raw, data in gb_names:
            info = RawInfo("placeholder")
            info.raw = raw
            z.writestr(info, data)
def tar_of(name, members, cut=False):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.GNU_FORMAT, encoding="gb18030") as t:
        for m in members:
            info = tarfile.TarInfo(m[0])
            if m[1] == "link":
                info.type = tarfile.SYMTYPE
                info.linkname = m[2]
                t.addfile(info)
            elif m[1] == "dir":
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(m[1])
                t.addfile(info, io.BytesIO(m[1]))
    data = buf.getvalue()
    if cut:
        import gzip
        raw = gzip.decompress(data)
        data = gzip.compress(raw[: len(raw) // 2 + 100])
    open(os.path.join(out, name), "wb").write(data)
zip_of("ok.zip", [("a/b.txt", b"ab"), ("__MACOSX/._b.txt", b"mac"), ("top.txt", b"t")], [(gb, b"gb")])
tar_of("ok.tar.gz", [("d", "dir"), ("d/x.txt", b"first"), ("d/x.txt", b"second"), ("ln", "link", "/etc/passwd"),
                     ("中文.txt", b"zh")])
tar_of("dot.tar.gz", [(".", "dir"), ("./dot.txt", b"dot"), ("./s", "dir"), ("./s/y.txt", b"y")])
tar_of("cut.tgz", [("big.bin", os.urandom(200000)), ("after.txt", b"a")], cut=True)
for i, bad in enumerate(["../x.txt", "a/../../x.txt", "/abs.txt", "C:/x.txt", "a\\b.txt", "a\x01b.txt"]):
    zip_of("slip%d.zip" % i, [("fine.txt", b"f"), (bad, b"bad")])
    tar_of("slip%d.tar.gz" % i, [("fine.txt", b"f"), (bad, b"bad")])
zip_of("bomb.zip", [("zeros.bin", b"\0" * (3 << 20))])
tar_of("bomb.tar.gz", [("zeros.bin", b"\0" * (3 << 20))])
zip_of("many.zip", [("f%d.txt" % i, b"x") for i in range(60)])
tar_of("many.tar.gz", [("f%d.txt" % i, b"x") for i in range(60)])
open(os.path.join(out, "plain.gz"), "wb").write(__import__("gzip").compress(b"just text"))
)PY";

// Unpacks generated archives in three stages: accepted uploads, refused ones with the tree
// compared, and unpacking of files already in the library. The script needs python3 on the
// machine.
TEST_P(MediaLibraryFrontTest, ArchivesTakenRefusedAndUnpackedInPlace) {
  if (!served_) return;
  // The caps are 50 entries and 2 MiB unpacked. The "many" archives hold 60 entries and the "bomb"
  // ones 3 MiB of zeros, so each pair goes over exactly one cap.
  Start(false, 50, 2 << 20);
  const std::string made = root_ + "/archives";
  fs::create_directories(made);
  // The temporary stream is closed at the end of this statement, so the script is fully written
  // before python3 reads it.
  std::ofstream(root_ + "/make.py") << kMakeArchives;
  ASSERT_EQ(std::system(("python3 " + root_ + "/make.py " + made).c_str()), 0);
  auto bytes = [&](const std::string& name) {
    std::ifstream in(made + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // The catalog "in" does not exist before the first upload, so the service has to create it.
  auto upload = [&](const std::string& name, const std::string& catalog = "in") {
    return Upload("?catalog=" + catalog, name, bytes(name), "ann", "/core/mediaLibrary/uploadCompress");
  };
  ASSERT_EQ(Call("GET", "/core/mediaLibrary", "", "ann").status, 200);
  // Taken.
  http_test::Reply r = upload("ok.zip");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Read("fs/media/" + project_ + "/in/a/b.txt"), "ab");  // no folder entry before it
  EXPECT_EQ(Read("fs/media/" + project_ + "/in/中文名.txt"), "gb");
  // Entries below __MACOSX are dropped, not unpacked.
  EXPECT_FALSE(fs::exists(ProjectDir() + "/in/__MACOSX"));
  r = upload("ok.tar.gz");
  ASSERT_EQ(r.status, 200) << r.body;
  // The archive holds d/x.txt twice, and on upload the later entry wins. Unpacking in place,
  // further down, keeps the first instead.
  EXPECT_EQ(Read("fs/media/" + project_ + "/in/d/x.txt"), "second");
  EXPECT_EQ(Read("fs/media/" + project_ + "/in/中文.txt"), "zh");
  EXPECT_FALSE(fs::is_symlink(ProjectDir() + "/in/ln"));
  // A link entry leaves an ordinary file under its name, so nothing in the library points to the
  // target named in the archive.
  EXPECT_TRUE(fs::is_regular_file(ProjectDir() + "/in/ln"));
  r = upload("dot.tar.gz");  // as `tar czf x.tgz -C folder .` writes it: "./" first
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Read("fs/media/" + project_ + "/in/dot.txt"), "dot");
  EXPECT_EQ(Read("fs/media/" + project_ + "/in/s/y.txt"), "y");
  // Refused, with the library as it was.
  const std::map<std::string, std::string> before = Tree();
  EXPECT_EQ(CodeOf(upload("cut.tgz")), 120100005);
  for (int i = 0; i < 6; ++i) {
    for (const std::string ext : {".zip", ".tar.gz"}) {
      const std::string name = "slip" + std::to_string(i) + ext;
      // Each of these archives starts with a harmless fine.txt before the bad name. The tree
      // comparison below therefore also proves that no entry is written before all names are
      // checked.
      r = upload(name);
      EXPECT_EQ(r.status, 400) << name << " " << r.body;
      // For the zip whose name holds a control byte only the status 400 is checked, not the code.
      if (i != 5 || ext != ".zip") {
        EXPECT_EQ(CodeOf(r), 120100040) << name << " " << r.body;
      }
    }
  }
  for (const std::string name : {"bomb.zip", "bomb.tar.gz", "many.zip", "many.tar.gz"}) {
    r = upload(name);
    EXPECT_EQ(r.status, 400) << name << " " << r.body;
  }
  // Valid gzip data that holds plain text and no tar archive, so the refusal comes from the
  // content.
  EXPECT_EQ(CodeOf(upload("plain.gz")), 120100005);
  EXPECT_EQ(CodeOf(Upload("?catalog=in", "pack.rar", "x", "ann", "/core/mediaLibrary/uploadCompress")), 120100006);
  // An archive needs a catalog: the root of the library is not accepted as its target, although a
  // plain upload may go there.
  EXPECT_EQ(CodeOf(upload("ok.zip", "")), 120100004);
  EXPECT_EQ(Tree(), before);
  EXPECT_FALSE(LogDiffs("媒体库上传压缩文件").empty());
  // In place.
  fs::create_directories(ProjectDir() + "/docs");
  // Placed on disk directly, because unpacking in place works on an archive that is already in the
  // library.
  fs::copy_file(made + "/ok.tar.gz", ProjectDir() + "/docs/a.tar.gz");
  fs::copy_file(made + "/ok.zip", ProjectDir() + "/docs/Pack.ZIP");
  auto decompress = [&](const std::string& path) {
    return Call("PATCH", "/core/mediaLibrary/decompress?path=" + Esc(path), "", "ann");
  };
  r = decompress("docs/a.tar.gz");
  ASSERT_EQ(r.status, 200) << r.body;
  // The target folder is the archive's name without .tar.gz, beside it: docs/a.tar.gz goes to
  // docs/a.
  EXPECT_EQ(Read("fs/media/" + project_ + "/docs/a/d/x.txt"), "first");  // the first copy is kept
  // The first call made docs/a, so a second unpacking finds its target taken.
  EXPECT_EQ(CodeOf(decompress("docs/a.tar.gz")), 120100008);
  EXPECT_EQ(CodeOf(decompress("docs/Pack.ZIP")), 120100008);
  EXPECT_EQ(CodeOf(decompress("docs/missing.zip")), 120100007);
  EXPECT_EQ(CodeOf(decompress("../x.zip")), 120100040);
  // One unpacking succeeded and four were refused; all five calls are logged.
  EXPECT_EQ(LogDiffs("媒体库解压文件").size(), 5u);
}

// Each refusal is decided before the first write: the tree is byte for byte as it was,
// no folder made on the way included (an unpack into a catalog that does not exist yet).
TEST_P(MediaLibraryFrontTest, RefusalsLeaveTheTreeAsItWas) {
  if (!served_) return;
  // Only the cap of 1 MiB matters here. The archive built below holds 3 MiB of zeros, which
  // deflate shrinks to a small upload.
  Start(false, 50, 1 << 20);
  std::ofstream(root_ + "/big.py") << "import io, sys, zipfile\n"
                                      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                      "    z.writestr('big.bin', bytes(3 << 20))\n";
  ASSERT_EQ(std::system(("python3 " + root_ + "/big.py " + root_ + "/big.zip").c_str()), 0);
  std::ifstream big_in(root_ + "/big.zip", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. The bytes stay in memory, so script and archive can be removed from the tree.
  const std::string big((std::istreambuf_iterator<char>(big_in)), std::istreambuf_iterator<char>());
  fs::remove(root_ + "/big.py");
  fs::remove(root_ + "/big.zip");
  auto mk = [&](const std::string& catalog, const std::string& name) {
    return Call("POST", "/core/mediaLibrary/mkdir", json::Marshal(json::object{{"catalog", catalog}, {"dirName", name}}),
                "ann");
  };
  ASSERT_EQ(mk("", "A").status, 200);
  ASSERT_EQ(mk("A", "sub").status, 200);
  ASSERT_EQ(Upload("?catalog=A", "x.txt", "x").status, 200);
  ASSERT_EQ(Upload("?catalog=A", "y.txt", "y").status, 200);
  // Puts a second x.txt in A/sub, which gives the move case below a taken name to run into.
  ASSERT_EQ(Upload("?catalog=A/sub", "x.txt", "taken").status, 200);
  auto patch = [&](const std::string& route, const std::string& from, const std::string& to) {
    return Call("PATCH", "/core/mediaLibrary/" + route, json::Marshal(json::object{{"oldPath", from}, {"newPath", to}}),
                "ann");
  };
  auto unpack = [&](const std::string& catalog, const std::string& name, const std::string& bytes) {
    return Upload("?catalog=" + catalog, name, bytes, "ann", "/core/mediaLibrary/uploadCompress");
  };
  struct Case {
    std::string name;
    std::function<http_test::Reply()> call;
  };
  // The calls are stored and not yet made, so that the loop can take a snapshot just before each
  // one. "PK\x03\x04" and "\x1f\x8b" are the opening bytes of zip and gzip, so the broken archives
  // begin like real ones and fail further in.
  const std::vector<Case> cases = {
      {"copy a folder into itself", [&] { return patch("copy", "A", "A"); }},
      {"copy a folder into its subfolder", [&] { return patch("copy", "A", "A/sub"); }},
      {"move onto a taken name", [&] { return patch("move", "A/x.txt", "A/sub/x.txt"); }},
      {"rename onto a taken name", [&] { return patch("rename", "A/x.txt", "A/y.txt"); }},
      {"mkdir of a taken name", [&] { return mk("A", "sub"); }},
      {"a broken zip into a new catalog", [&] { return unpack("fresh/deep", "b.zip", "PK\x03\x04 not a zip"); }},
      {"a broken tar.gz into a new catalog", [&] { return unpack("fresh", "b.tar.gz", "\x1f\x8b not gzip"); }},
      {"an archive past its unpacked cap into a new catalog", [&] { return unpack("fresh/big", "big.zip", big); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new snapshot for each case, so that one failing case does not make the later ones fail
    // too.
    const std::map<std::string, std::string> before = Tree();
    const http_test::Reply r = k.call();
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Tree(), before);
  }
  // The content shows that the refused move did not replace the file it ran into.
  EXPECT_EQ(Read("fs/media/" + project_ + "/A/sub/x.txt"), "taken");
}

// Runs each test above once for every database engine; a TEST_P without an instantiation has no
// parameters to run with.
DB_INSTANTIATE_ON_EVERY_ENGINE(MediaLibraryFrontTest);

}  // namespace
}  // namespace media_library
