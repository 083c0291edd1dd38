// Dashboard packages through the dashboard logic over SQLite and a scratch media library:
// what an export packs, imports with the right, a wrong and no password, two imports at
// once, and online imports from a loopback server that answers, refuses, loops, stalls and
// never ends.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/dashboard/face/package_fetch.h"
#include "core/dashboard/logic_impl.h"
#include "core/dashboard/store.h"
#include "core/role/logic.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http_client/test_server.h"
#include "lib/testing/servers.h"
#include "lib/zip/reader.h"
#include "lib/zip/writer.h"
#include "lib/zip/zip_test_support.h"
#include "lib/testing/refusals.h"

namespace dashboard::logic {
namespace {

namespace fs = std::filesystem;

// Answers each role check with no, so what ann may see rests on the permission context set in
// SetUp.
class NoAdmins : public role::logic::Role {
 public:
  json::object AdminRoleCheck(const ctx::Context&, const std::string&, const std::string&) const override {
    return {{"data", false}};
  }
};

using ::testing_support::CodeOf;

// Keeps the order of the entries in the archive, so comparing the result with a vector checks the
// order as well as the names.
std::vector<std::string> EntryNames(const std::string& package, const std::string& password) {
  zipio::Package zip(package, password, zipio::Limits{});
  std::vector<std::string> out;
  for (const auto& e : zip.entries()) out.push_back(e.name);
  return out;
}

// Gives each test a project with two dashboards, d1 and d2, and a media folder. The dashboard
// logic runs over the engine of the test parameter, while media files are real files under
// scratch_.
class DashboardPackageTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    client_->CreateDB(project_);
    for (const entity::Schema* kind : {&entity::DashboardSchema(), &entity::DashboardStatusFocus(),
                                       &entity::RoleSchema(), &entity::UserRole(), &entity::UserSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    media_ = scratch_.Path("media");
    Deps d;
    d.store = store::NewStore(client_);
    d.roles = std::make_shared<NoAdmins>();
    d.permission_context = [](const ctx::Context&, const std::string&, const std::string& user) {
      // ann may view d1 only.
      if (user == "ann") return json::object{{"hasDetailDashboardVerify", true}, {"dashboardFilterViewPermission", json::array{"d1"}}};
      return json::object();
    };
    d.root_user = "root";
    d.packages.media.file_server = scratch_.root();
    d.packages.media.media_library_path = "media";
    d.packages.media.system_default = "systemDefault";
    // Short enough that the stalled "/slow" answer ends its test soon.
    d.packages.fetch.timeout = std::chrono::milliseconds(1500);
    // 1 MiB, which the 4 MiB of the "/endless" answer exceeds.
    d.packages.fetch.max_bytes = 1 << 20;
    d.packages.fetch.allowed_hosts = {"127.0.0.1"};  // the loopback servers below
    d.packages.limits.package_bytes = 1 << 20;
    logic_ = std::make_unique<Dashboards>(std::move(d));
    // The draft carries both things the export test follows: a media file name, and the project
    // placeholder that an import replaces. The name "plant" matches the link made below.
    logic_->Create(c_, project_, Caller{"root", "", "service"},
                   json::Parse(R"({"id":"d1","name":"plant","draft":"banana.png /__project_id__/x"})").as_object());
    logic_->Create(c_, project_, Caller{"root", "", "service"}, json::Parse(R"({"id":"d2","name":"hidden"})").as_object());
    const std::string mine = "media/" + project_ + "/";
    scratch_.Write(mine + "a.png", "A");
    scratch_.Write(mine + "banana.png", "BANANA");
    scratch_.Write(mine + "sub/a.png", "SUB-A");
    // Its name occurs nowhere in d1, so the expected package lacks it.
    scratch_.Write(mine + "other.txt", "not named");
    // Lies beside the media folder, not in it; the link below would bring its content into the
    // package if it were followed.
    scratch_.Write("secret.png", "outside");
    fs::create_symlink(scratch_.Path("secret.png"), media_ + "/" + project_ + "/plant.png");
  }

  // The whole package an export makes.
  std::string Package(const std::string& user, const std::string& id, const std::string& password) {
    std::string out;
    // Export hands back a writer; calling it at once with a sink collects the whole package in
    // memory.
    logic_->Export(c_, project_, user, id, password)([&](std::string_view b) { out.append(b); });
    return out;
  }

  // Declared before logic_, so it is destroyed after the logic that works on its files.
  zipio::testing::Scratch scratch_;
  std::string media_;
  std::unique_ptr<Dashboards> logic_;
};

TEST_P(DashboardPackageTest, ExportPacksTheNamedMediaFilesAndImportsRestoreThem) {
  // The document comes first, then the media by path. "sub/a.png" is expected although the draft
  // never mentions its folder: the text "a.png" inside "banana.png" is enough.
  const std::vector<std::string> packed{"dashboard.json", "a.png", "banana.png", "sub/a.png"};
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE("password '" + password + "'");
    const std::string package = Package("ann", "d1", password);
    // "a.png" is a part of "banana.png"; the link named by "plant" is not followed.
    EXPECT_EQ(EntryNames(package, password), packed);
    EXPECT_TRUE(zipio::testing::SevenZipAccepts(scratch_, package, password));

    // Each pass needs a project of its own: in a shared folder the a.png of the pass without
    // password would still be there when the next pass checks that a refused package wrote
    // nothing.
    const std::string other = project_ + "x" + (password.empty() ? "plain" : "aes");
    if (!password.empty()) {
      // A missing password and a wrong one give the same code.
      EXPECT_EQ(CodeOf([&] { logic_->Import(c_, other, package, ""); }), 120050008);
      EXPECT_EQ(CodeOf([&] { logic_->Import(c_, other, package, "wrong"); }), 120050008);
      EXPECT_FALSE(fs::exists(media_ + "/" + other + "/a.png")) << "a refused package writes nothing";
    }
    const json::object doc = logic_->Import(c_, other, package, password);
    EXPECT_EQ(doc.at("name"), "plant");
    EXPECT_EQ(doc.at("draft").as_string(), "banana.png /" + other + "/x") << "the placeholder names the importing project";
    EXPECT_EQ(scratch_.Read("media/" + other + "/sub/a.png"), "SUB-A");
    EXPECT_FALSE(fs::exists(media_ + "/" + other + "/dashboard.json")) << "the document never lands";
  }
  // A dashboard outside the caller's view grants exports an empty document and no media.
  EXPECT_EQ(EntryNames(Package("ann", "d2", ""), ""), std::vector<std::string>{"dashboard.json"});
}

// The project's media folder is the media library's: a project id that is not one plain
// segment, or names the file server's own folders, is refused and nothing is unpacked.
TEST_P(DashboardPackageTest, ABadProjectIdTakesNoMediaFolder) {
  // Packed once from the valid project, so only the importing project's id differs between the
  // cases.
  const std::string package = Package("ann", "d1", "");
  // "media" and "systemDefault" are the folder names configured in SetUp; the first four would
  // leave the project's own folder or add a level to it.
  for (const std::string bad : {"..", ".", "a/b", "a\\b", "loadingImg", "media", "systemDefault"}) {
    EXPECT_EQ(CodeOf([&] { logic_->Import(c_, bad, package, ""); }), 120100040) << bad;
  }
  // Where "." would have unpacked the file; ".." would have put it in the scratch root, which the
  // next line checks.
  EXPECT_FALSE(fs::exists(media_ + "/a.png")) << "nothing lands beside the projects' folders";
  EXPECT_FALSE(fs::exists(scratch_.Path("a.png")));
}

TEST_P(DashboardPackageTest, AFileFailingHalfwayCutsThePackageWithoutItsDirectory) {
  // The export is checked and its files listed before its first byte; a file gone by the
  // time it is packed stops the package short of its central directory.
  Dashboards::PackageWriter writer = logic_->Export(c_, project_, "ann", "d1", "");
  // The removal has to fall between Export and the call of the writer: earlier, the file would not
  // be listed; later, it would already be packed.
  fs::remove(media_ + "/" + project_ + "/banana.png");
  std::string out;
  EXPECT_THROW(writer([&](std::string_view b) { out.append(b); }), std::runtime_error);
  // These four bytes open the record that ends a ZIP archive, which readers look for to find its
  // entries.
  EXPECT_EQ(out.find(std::string("PK\x05\x06", 4)), std::string::npos) << "a cut package has no central directory";
}

// Both packages go into the same project, each with its own document and its own media file, so a
// mixed-up dashboard.json would show as a wrong name.
TEST_P(DashboardPackageTest, ImportsAtOnceKeepTheirDocumentsApart) {
  std::vector<std::string> packages;
  for (int i = 0; i < 2; ++i) {
    std::string out;
    zipio::StreamWriter zip([&](std::string_view b) { out.append(b); });
    zip.Begin("dashboard.json");
    zip.Write(R"({"name":"n)" + std::to_string(i) + R"("})");
    zip.Begin("f" + std::to_string(i) + ".png");
    zip.Write(std::string(100000, static_cast<char>('a' + i)));
    // Close has to come before `out` is copied, since the archive's directory is written at the
    // end.
    zip.Close();
    packages.push_back(out);
  }
  for (int round = 0; round < 5; ++round) {
    // Each thread writes only its own element, and both are joined before the names are read, so
    // no lock is needed. An import that throws would end the whole test process, as nothing in the
    // threads catches it.
    std::string names[2];
    std::thread t0([&] { names[0] = logic_->Import(c_, "shared", packages[0], "").at("name").as_string().c_str(); });
    std::thread t1([&] { names[1] = logic_->Import(c_, "shared", packages[1], "").at("name").as_string().c_str(); });
    t0.join();
    t1.join();
    EXPECT_EQ(names[0], "n0");
    EXPECT_EQ(names[1], "n1");
  }
  // The later rounds import over files left by the first, so this also shows that a repeated
  // import leaves the file whole; 'a' + 1 is 'b'.
  EXPECT_EQ(scratch_.Read("media/shared/f1.png"), std::string(100000, 'b'));
}

TEST_P(DashboardPackageTest, OnlineImportsFetchWithinTheirLimits) {
  const std::string package = Package("root", "d1", "");
  // The handler needs the server it is being passed to, so it goes through this pointer. It is set
  // after construction and before the first request, which only the calls below make.
  http_client_test::LoopbackServer* self = nullptr;
  http_client_test::LoopbackServer server([&](const auto& request, http_client_test::Exchange& x) {
    const std::string target(request.target());
    if (target == "/ok") return x.Answer(200, package);
    if (target == "/moved") return x.Answer(302, "", "Location: /ok\r\n");
    if (target == "/loop") return x.Answer(302, "", "Location: /loop\r\n");
    if (target == "/to-file") return x.Answer(302, "", "Location: file:///etc/passwd\r\n");
    if (target == "/endless") {
      x.StartChunked();
      // 64 pieces of 64 KiB make 4 MiB, four times the limit of SetUp.
      for (int i = 0; i < 64; ++i) x.Chunk(std::string(64 << 10, 'z'));
      return x.EndChunked();
    }
    if (target == "/slow") {
      // Holds the answer back until Release at the end of the test, so the client's 1500 ms run
      // out first.
      self->WaitForRelease();
      return x.Answer(200, package);
    }
    x.Answer(404, "");
  });
  self = &server;
  // Follows one redirect to "/ok" and imports what it got, so the fetched bytes are shown to be a
  // whole package.
  EXPECT_EQ(logic_->Import(c_, "online", logic_->FetchPackage(server.Url("/moved")), "").at("name"), "plant");
  struct Case {
    const char* url;
    int64_t code;
  } cases[] = {
      {"/missing", 120050005}, {"/loop", 120050005},     {"/to-file", 120050005},
      {"/endless", 120050005}, {"/slow", -1 /* the transport's time limit */},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    // The refusals made by Fetch itself share one code; the stalled answer fails inside the HTTP
    // client and so comes without it.
    EXPECT_EQ(CodeOf([&] { logic_->FetchPackage(server.Url(k.url)); }), k.code);
  }
  EXPECT_EQ(CodeOf([&] { logic_->FetchPackage("file:///etc/passwd"); }), 120050005);
  // Lets the handler still waiting in "/slow" finish before the server goes out of scope.
  server.Release();
}

// Nothing of this machine or of a private network is fetched, whatever the address looks
// like and wherever a redirect points, unless the settings allow the host; a refused
// address gets no request at all.
TEST(OnlineImportAddresses, OnlyPublicOrAllowedHostsAreFetched) {
  // Atomic because the handler runs while the test thread is blocked in Fetch, hence on another
  // thread.
  std::atomic<int> requests{0};
  // Captured by reference and filled once the server has its port; the redirect reads it only when
  // a request arrives.
  std::string port;
  http_client_test::LoopbackServer server([&](const auto& request, http_client_test::Exchange& x) {
    ++requests;
    const std::string target(request.target());
    if (target == "/ok") return x.Answer(200, "PKG");
    if (target == "/to-loopback") return x.Answer(302, "", "Location: http://localhost:" + port + "/ok\r\n");
    x.Answer(404, "");
  });
  port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::vector<std::string> allowed;
    bool fetched;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/ok", {}, false},
      {"http://127.9.9.9:" + port + "/ok", {}, false},
      {"http://[::1]:" + port + "/ok", {}, false},
      {"http://[::ffff:127.0.0.1]:" + port + "/ok", {}, false},
      {"http://0.0.0.0:" + port + "/ok", {}, false},
      {"http://localhost:" + port + "/ok", {}, false},
      {"http://10.1.2.3/ok", {}, false},
      {"http://172.16.0.1/ok", {}, false},
      {"http://192.168.1.1/ok", {}, false},
      {"http://169.254.169.254/latest/meta-data", {}, false},
      {"https://[fd00::1]/ok", {}, false},
      {"http://[fe80::1]/ok", {}, false},
      {"http://224.0.0.1/ok", {}, false},
      {"http://no-such-host.invalid/ok", {}, false},
      {"http://127.0.0.1:" + port + "/to-loopback", {"127.0.0.1"}, false},
      {"http://127.0.0.1:" + port + "/ok", {"127.0.0.1"}, true},
      {"http://localhost:" + port + "/ok", {"LocalHost"}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    packages::FetchLimits limits;
    // Ample for a loopback answer, so the outcome rests on the address and not on the time limit.
    limits.timeout = std::chrono::seconds(10);
    limits.allowed_hosts = k.allowed;
    if (k.fetched) {
      EXPECT_EQ(packages::Fetch(k.url, limits), "PKG");
    } else {
      EXPECT_EQ(CodeOf([&] { packages::Fetch(k.url, limits); }), 120050005);
    }
  }
  // The allowed host's redirect was asked, and the two allowed fetches.
  EXPECT_EQ(requests.load(), 3);
}

// Runs the fixture's tests on SQLite alone. OnlineImportAddresses is a plain TEST outside this
// suite, as it needs no database.
INSTANTIATE_TEST_SUITE_P(Engines, DashboardPackageTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace dashboard::logic
