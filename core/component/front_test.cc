// The component routes through the service's own modules on loopback HTTP: tokens, the
// owner's answers, and the packages over a real media tree on every engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/app/config.h"
#include "core/app/front_test_fixture.h"
#include "core/app/testing/online_import_hosts.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/http_client/test_server.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"
#include "lib/zip/reader.h"
#include "lib/zip/writer.h"

namespace component {
namespace {

// Serves the component routes without the media library module ("媒体库"), which is why export and
// save answer 501 in this fixture. The tables are created before Serve starts the modules.
class ComponentFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::ComponentSchema()});
    Serve({"路由", "操作日志写入", "画面存储", "角色存储", "角色", "组件"});
  }
};

TEST_P(ComponentFrontTest, OwnersWorkOnTheirComponents) {
  const auto created = Call("POST", "/core/component", R"({"name":"gauge","params":{"a":1}})", "ann");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(json::Parse(created.body).at("InsertedID").as_string());
  // An empty user sends no token, so each route must answer 401. The id is a real one and the
  // calls after the loop still need the record, so a DELETE or PUT that slipped through would also
  // break them.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/core/component"}, {"GET", "/core/component/" + id}, {"POST", "/core/component"},
           {"PATCH", "/core/component/" + id}, {"PUT", "/core/component/" + id},
           {"DELETE", "/core/component/" + id}}) {
    EXPECT_EQ(Call(method, path, R"({"name":"x"})", "").status, 401) << method << " " << path;
  }
  // The record was created with params {"a":1}. After this change the list shows {"b":2}, so "a"
  // is gone: the dotted key builds a new params object and does not merge into the stored one.
  EXPECT_EQ(Call("PATCH", "/core/component/" + id, R"({"params.b":2})", "ann").status, 200);
  // The encoded query reads {"project":{"params":1}}, a projection that asks for params.
  const auto listed = Call("GET", "/core/component?query=%7B%22project%22%3A%7B%22params%22%3A1%7D%7D", "", "ann");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(json::Parse(listed.body).at(0).at("params"), json::Parse(R"({"b":2})"))
      << "a dotted key sets the nested path";
  // Lists are per owner but names are not: bob sees no component and may not delete ann's, yet his
  // create with the name "gauge" is refused, with the answer keyed by "name".
  EXPECT_EQ(json::Parse(Call("GET", "/core/component", "", "bob").body), json::Parse("[]"));
  EXPECT_EQ(Call("DELETE", "/core/component/" + id, "", "bob").status, 401);
  const auto taken = Call("POST", "/core/component", R"({"name":"gauge"})", "bob");
  EXPECT_EQ(taken.status, 400);
  EXPECT_TRUE(json::Parse(taken.body).as_object().contains("name")) << taken.body;
  EXPECT_EQ(Call("DELETE", "/core/component/" + id, "", "ann").status, 200);
  // The record is already gone, so a repeated delete is an error and not a silent success.
  EXPECT_EQ(Call("DELETE", "/core/component/" + id, "", "ann").status, 400);

  // Without the media library the packages have nothing to work over.
  const std::string body = R"({"data":"{}","name":"g"})";
  // The token is checked ahead of the missing library: the same body gives 401 without a user and
  // 501 with one.
  for (const char* route : {"export", "save"}) {
    EXPECT_EQ(Call("POST", std::string("/core/component/") + route, body, "").status, 401) << route;
    EXPECT_EQ(Call("POST", std::string("/core/component/") + route, body, "ann").status, 501) << route;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ComponentFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

namespace fs = std::filesystem;

// The packages over a real media tree: the project's files, the built-in library and a
// file outside the tree that no path may reach.
class ComponentPackageTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::LogSchema(),
                  &entity::ComponentSchema()});
    // This path has to agree with the settings given to Serve: the file server root, then "media",
    // then the project. A URL under /core/fileServer/media/ followed by the project then names a
    // file in this folder.
    media_ = root_ + "/fs/media/" + project_;
    // Two files share a base name but differ in content, so a mix-up between them shows in the
    // bytes and not only in the names.
    Write(media_ + "/pics/a.png", "png-one");
    Write(media_ + "/other/a.png", "png-two");
    Write(media_ + "/cover.jpg", "jpeg");
    Write(root_ + "/fs/default/icons/b.svg", "<svg/>");
    // This folder lies beside the file server's root, one step above what the file route covers.
    Write(root_ + "/outside/secret.txt", "secret");
    Serve({"路由", "静态文件", "操作日志写入", "画面存储", "角色存储", "角色", "媒体库", "组件"}, [this](app::config::Config& s) {
      s.file_server = root_ + "/fs";
      s.app.file_server.file_server = root_ + "/fs";
      s.app.file_server.file_server_type = "localhost";
      s.media_library_path = "media";
      s.system_default_media_library = "default";
      s.user_files_path = "userFiles";
      app::testing::AllowOnlineImportFrom(s, {"127.0.0.1"});  // the loopback package server
    });
  }
  void TearDown() override {
    // The base fixture is torn down first, and the files it was serving are removed after that.
    FrontTest::TearDown();
    fs::remove_all(root_);
  }
  static void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the next step reads them.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string, so a missing file fails a comparison
  // with its expected content and does not throw.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every path below the root with its content (folders "dir").
  std::map<std::string, std::string> Tree() const {
    // Tests compare two of these maps taken around refused calls; a file or folder added, removed
    // or changed anywhere below the root makes them differ.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      out[fs::relative(e.path(), root_).string()] = e.is_directory() ? "dir" : Read(e.path().string());
    }
    return out;
  }
  // The entries of a package with their content.
  static std::map<std::string, std::string> Entries(const std::string& zip, const std::string& password = "") {
    // A package read without its password ends in zipio::Refused. Entries with equal names would
    // collapse into one here, so a size check on the result counts distinct names.
    zipio::Package package(zip, password, zipio::Limits{});
    std::map<std::string, std::string> out;
    for (const auto& e : package.entries()) {
      std::string bytes;
      package.Read(e, [&](std::string_view piece) { bytes += piece; });
      out[e.name] = bytes;
    }
    return out;
  }
  static std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    zipio::StreamWriter zip([&](std::string_view bytes) { out += bytes; });
    for (const auto& [name, bytes] : entries) {
      // Names are passed on as given, which lets a test ask for an entry that climbs out with
      // "..".
      zip.Begin(name);
      zip.Write(bytes);
    }
    // Close writes the end of the archive into the output, so it has to run before the string is
    // returned.
    zip.Close();
    return out;
  }
  // The query is appended to the path as it stands and so brings its own "?". An empty user sends
  // no token.
  http_test::Reply Import(const std::string& query, const std::string& zip, const std::string& user = "ann") {
    return Call("POST", "/core/component/offlineImport" + query, http_test::MultipartBody({}, zip, "c.zip"), user,
                {std::string("Content-Type: ") + http_test::kMultipartType});
  }
  // The component data naming both "a.png" twice and once, the built-in icon, and one
  // reference without "/rest" that stays as it is.
  std::string Data() const {
    const std::string url = "/core/fileServer/media/" + project_;
    json::object data{{"one", "/rest" + url + "/pics/a.png"},
                      {"again", "/rest" + url + "/pics/a.png"},
                      {"two", "/rest" + url + "/other/a.png"},
                      {"icon", "/rest/core/fileServer/default/icons/b.svg"},
                      {"bare", url + "/cover.jpg"}};
    return json::Marshal(data);
  }
  std::string Install(const std::string& extra) const {
    json::object body = json::Parse(extra).as_object();
    // Data() replaces any "data" in the extra fields. It is JSON text held in a string, so Marshal
    // escapes it a second time inside the body.
    body["data"] = Data();
    return json::Marshal(body);
  }

  const std::string root_ = testing_support::MakeTempDir("core-component-front-");
  std::string media_;
};

TEST_P(ComponentPackageTest, ExportCarriesTheReferencedFiles) {
  const auto plain = Call("POST", "/core/component/export", Install(R"({"name":"gauge"})"), "ann");
  ASSERT_EQ(plain.status, 200) << plain.body;
  std::map<std::string, std::string> entries = Entries(plain.body);
  // Five references lead to three files: "one" and "again" share pics/a.png, "two" is other/a.png,
  // "icon" is b.svg, and "bare" is not followed. With component.json that makes four entries.
  ASSERT_EQ(entries.size(), 4u) << "three referenced files and component.json, no cover";
  const json::object doc = json::Parse(entries.at("component.json")).as_object();
  const std::string one(doc.at("one").as_string()), two(doc.at("two").as_string()), icon(doc.at("icon").as_string());
  EXPECT_EQ(doc.at("again"), doc.at("one")) << "one file, one name at every place";
  EXPECT_NE(one, two) << "the same base name in two folders gets two names";
  EXPECT_EQ(doc.at("bare").as_string(), "/core/fileServer/media/" + project_ + "/cover.jpg");
  ASSERT_EQ(one.rfind("$prefix/", 0), 0u) << one;
  // The reference is "$prefix/" (8 characters), then 36 characters that keep equal base names
  // apart, then "a.png" (5), 49 in all. Dropping the first 8 leaves the entry's name in the
  // package, which is what substr(8) does below.
  EXPECT_EQ(one.size(), std::string("$prefix/").size() + 36 + std::string("a.png").size());
  EXPECT_EQ(entries.at(one.substr(8)), "png-one");
  EXPECT_EQ(entries.at(two.substr(8)), "png-two");
  EXPECT_EQ(entries.at(icon.substr(8)), "<svg/>");

  // A fragment that continues an open JSON object: the raw string it follows leaves out the
  // closing brace, which is added after it.
  const std::string cover = ",\"cutUrl\":\"/core/fileServer/media/" + project_ + "/cover.jpg\"";
  const auto locked = Call("POST", "/core/component/export",
                           Install(R"({"name":"gauge","password":"pw")" + cover + "}"), "ann");
  ASSERT_EQ(locked.status, 200) << locked.body;
  // In an export the cover is renamed to "cut" and keeps its extension, so cover.jpg becomes
  // cut.jpg.
  EXPECT_EQ(Entries(locked.body, "pw").at("cut.jpg"), "jpeg");
  EXPECT_THROW(Entries(locked.body), zipio::Refused) << "every entry is encrypted";

  // No token, a missing field, or a cover outside the file route sends no package.
  EXPECT_EQ(Call("POST", "/core/component/export", Install(R"({"name":"gauge"})"), "").status, 401);
  EXPECT_EQ(Call("POST", "/core/component/export", R"({"name":"gauge"})", "ann").status, 400);
  // The first cover is a plain disk path and the other two climb with "..". Taken literally, all
  // three lead to the secret file, which exists, so the 400 cannot come from a missing file.
  for (const std::string& cut : {root_ + "/outside/secret.txt", std::string("/core/fileServer/../outside/secret.txt"),
                                 std::string("/core/fileServer/media/" + project_ + "/../../../outside/secret.txt")}) {
    const auto r = Call("POST", "/core/component/export",
                        Install(R"({"name":"gauge","cutUrl":)" + json::Marshal(json::value(cut)) + "}"), "ann");
    EXPECT_EQ(r.status, 400) << cut << " " << r.body;
  }
}

TEST_P(ComponentPackageTest, SaveReplacesTheFolderWhole) {
  const auto first = Call("POST", "/core/component/save",
                          Install(R"({"name":"gauge","componentDir":"comps","cutUrl":"/core/fileServer/media/)" +
                                  project_ + R"(/cover.jpg"})"),
                          "ann");
  ASSERT_EQ(first.status, 200) << first.body;
  // The target is the project's media folder, then componentDir, then the name.
  const std::string folder = media_ + "/comps/gauge";
  EXPECT_EQ(Read(folder + "/cover.jpg"), "jpeg") << "the saved folder keeps the cover's own name";
  const json::object doc = json::Parse(first.body).as_object();
  EXPECT_EQ(Read(folder + "/" + std::string(doc.at("one").as_string()).substr(8)), "png-one");
  // The answer and the stored component.json must be the same document, with the references
  // already rewritten.
  EXPECT_EQ(json::Parse(Read(folder + "/component.json")), json::value(doc));

  // This save has no cover and refers to no files, so cover.jpg and the copied images of the first
  // save must disappear with the old folder.
  const auto second = Call("POST", "/core/component/save", R"({"name":"gauge","componentDir":"comps","data":"{\"k\":1}"})", "ann");
  ASSERT_EQ(second.status, 200) << second.body;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(media_ + "/comps")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"gauge"}) << "no staging folder is left";
  names.clear();
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"component.json"}) << "only the second save's content";

  // Folders and names that lead out, and data that is no document, change nothing.
  const auto before = Tree();
  // From the project's folder, "../../../outside" reaches the folder beside the file server's
  // root, and "我的文件/../../bob" ends at media/bob, next to the project. The last case has a good
  // path but broken JSON and aims at the existing gauge folder, so the tree would differ if the
  // old content were dropped before the data is parsed.
  for (const std::string extra : {R"({"name":"..","componentDir":"comps"})", R"({"name":"a/b","componentDir":"comps"})",
                                  R"({"name":"x","componentDir":"../../../outside"})",
                                  R"({"name":"x","componentDir":"我的文件/../../bob"})",
                                  R"({"name":"gauge","componentDir":"comps","data":"[1"})"}) {
    json::object body = json::Parse(extra).as_object();
    // The path cases get valid data, so that only the path can cause their refusal.
    if (!body.contains("data")) body["data"] = "{}";
    const auto r = Call("POST", "/core/component/save", json::Marshal(body), "ann");
    EXPECT_EQ(r.status, 400) << extra << " " << r.body;
  }
  EXPECT_EQ(Tree(), before);

  // Two saves of one folder at once: one content whole, nothing left beside it.
  std::vector<std::thread> savers;
  for (const char* k : {"1", "2"}) {
    // The pointer k is copied because the loop variable is gone before the thread may run. The
    // statuses are not looked at; the test judges only what is left on disk.
    savers.emplace_back([this, k] {
      Call("POST", "/core/component/save",
           std::string(R"({"name":"gauge","componentDir":"comps","data":"{\"k\":)") + k + R"(}"})", "ann");
    });
  }
  // Both saves must be over before the folder is listed, and destroying a thread that was not
  // joined would end the program.
  for (auto& t : savers) t.join();
  names.clear();
  for (const auto& e : fs::directory_iterator(media_ + "/comps")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"gauge"});
  const std::string saved = Read(folder + "/component.json");
  // Either save may finish last, so both texts are accepted, but a mixture of the two or a cut-off
  // file is not.
  EXPECT_TRUE(saved == R"({"k":1})" || saved == R"({"k":2})") << saved;
}

TEST_P(ComponentPackageTest, ImportsUnpackIntoTheCustomFolder) {
  const auto exported = Call("POST", "/core/component/export", Install(R"({"name":"gauge"})"), "ann");
  ASSERT_EQ(exported.status, 200);
  // The folder is built from the user files path set in SetUp, then the caller's name, then the
  // components folder.
  const std::string custom = media_ + "/userFiles/ann/自定义组件";

  // The exported package is fed back as it came, so export and import are checked against each
  // other.
  const auto named = Import("?name=g2", exported.body);
  ASSERT_EQ(named.status, 200) << named.body;
  const json::object doc = json::Parse(named.body).as_object();
  EXPECT_EQ(Read(custom + "/g2/" + std::string(doc.at("one").as_string()).substr(8)), "png-one");
  EXPECT_TRUE(fs::exists(custom + "/g2/component.json"));
  ASSERT_EQ(Import("", exported.body).status, 200) << "an empty name unpacks into the folder itself";
  EXPECT_TRUE(fs::exists(custom + "/component.json"));

  // A package that leads out, a folder name that does, and a package without
  // component.json.
  const auto before = Tree();
  // Four steps up from the g3 folder end in the project's media folder, still below the root that
  // Tree walks, so a stray file would be seen. The valid component.json comes second, and the
  // unchanged tree also proves that it was not left behind in a g3 folder.
  const auto slipped = Import("?name=g3", Zip({{"../../../../outside/x.txt", "x"}, {"component.json", "{}"}}));
  EXPECT_EQ(slipped.status, 400) << slipped.body;
  EXPECT_EQ(json::Parse(slipped.body).at("code"), json::value(120050008));
  // The slashes are percent-encoded to stay inside the query value: "a%2Fb" arrives as "a/b" and
  // "..%2F..%2Fbob" as "../../bob".
  for (const char* name : {"..", "a%2Fb", "..%2F..%2Fbob"}) {
    const auto r = Import(std::string("?name=") + name, exported.body);
    EXPECT_EQ(r.status, 400) << name << " " << r.body;
  }
  EXPECT_EQ(Tree(), before);
  // This import has to follow the tree comparison, because it fails and still leaves its files in
  // place.
  const auto bare = Import("?name=g4", Zip({{"x.txt", "x"}}));
  EXPECT_EQ(bare.status, 400);
  EXPECT_NE(bare.body.find("获取组件["), std::string::npos) << bare.body;
  EXPECT_EQ(Read(custom + "/g4/x.txt"), "x") << "the files stay unpacked";
  EXPECT_EQ(Import("?name=g5", exported.body, "").status, 401);

  // Online: the package from an address, into the folder the body's "id" names.
  http_client_test::LoopbackServer server(
      [&](const auto&, http_client_test::Exchange& ex) { ex.Answer(200, exported.body); });
  // The service itself downloads the package, which works because SetUp allows imports from
  // 127.0.0.1. The loopback server has to stay alive until this call returns.
  const auto online = Call("POST", "/core/component/onlineImport",
                           json::Marshal(json::object{{"url", server.Url("/c.zip")}, {"id", "g6"}}), "ann");
  ASSERT_EQ(online.status, 200) << online.body;
  EXPECT_TRUE(fs::exists(custom + "/g6/component.json"));
  // Without a "url" there is nothing to download, and the existing g6 folder does not make up for
  // it.
  EXPECT_EQ(Call("POST", "/core/component/onlineImport", R"({"id":"g6"})", "ann").status, 400);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ComponentPackageTest);

}  // namespace
}  // namespace component
