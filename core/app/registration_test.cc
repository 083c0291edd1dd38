// Who registers a project, through the route a user calls, in the service's own wiring on
// every engine: "default" is open to its first registration, any other project only to
// the root user of "default" and the applications acting for the service (or to anyone
// with OpenRegistration), and a refused registration makes nothing of the project.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <tuple>

#include "core/app/access_test_support.h"
#include "core/app/config.h"
#include "lib/db/client_test_support.h"
#include "lib/db/engine.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/sql.h"
#include "lib/naming/store_names.h"
#include "lib/redis/client.h"
#include "lib/testing/servers.h"

namespace app::access_test {
namespace {

using db::testing::EngineKind;

class RegistrationTest : public ::testing::Test {
 protected:
  // The service on the engine with the registration settings; the graph stays unbuilt when
  // a server is missing.
  void Start(EngineKind engine, bool open, int64_t per_hour) {
    engine_ = engine;
    UseEngine(g_, engine);
    if (IsSkipped() || HasFailure()) return;
    files_ = testing_support::MakeTempDir("core-registration-files-");
    std::filesystem::create_directories(files_ + "/svg");
    std::filesystem::create_directories(files_ + "/stray");  // a folder of no project
    config::Config& s = *g_.settings;
    s.file_server = files_;
    s.media_library_path = "mediaLibrary";
    s.system_default_media_library = "systemDefault";
    s.svg = files_ + "/svg";
    s.app.projects.open_registration = open;
    s.app.projects.registrations_per_hour = per_hour;
    StartOnTestServers(g_);
    if (!g_.graph) return;
    served_ = Serve(g_);
    tag_ = std::to_string(std::random_device{}() % 1000000000);
    folders_ = TopFolders();
  }
  std::set<std::string> TopFolders() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(files_)) out.insert(e.path().filename().string());
    return out;
  }
  void TearDown() override {
    if (g_.graph) {
      for (const std::string& p : made_) {
        try {
          g_.graph->db->DropDB(p);
        } catch (const std::exception&) {
        }
      }
    }
    if (!files_.empty()) std::filesystem::remove_all(files_);
  }

  http_test::Reply Register(const std::string& project, const std::string& token,
                            const std::vector<std::string>& headers = {}) {
    made_.insert(project);
    return FetchIn(*served_.server, project, "POST", "/core/register/admin", token,
                   R"({"password":"root-)" + project + R"("})", headers);
  }

  // Nothing of the project anywhere: no database, schema or file, no table, no Redis key,
  // no folder.
  void ExpectNothingOf(const std::string& project, const std::string& what) {
    auto& db = *g_.graph->db;
    const auto holding = db.ProjectsHolding("log");
    EXPECT_EQ(std::count(holding.begin(), holding.end(), project), 0) << what;
    if (engine_ == EngineKind::kSQLite) {
      EXPECT_FALSE(std::filesystem::exists(naming::SqliteFile(g_.settings->app.gorm->sqlite3.path, project))) << what;
    } else {
      db::EngineOptions o;
      o.dialect = db.dialect();
      o.connect = engine_ == EngineKind::kPostgres ? db::DSN(g_.settings->app.gorm->postgres)
                                                   : db::DSN(g_.settings->app.gorm->mysql);
      o.log_level = 1;
      const db::Sql q{"SELECT count(*) FROM information_schema.schemata WHERE schema_name = ?", {project}};
      EXPECT_EQ(db::Engine::Open(o)->Pooled().QueryInt(q), 0) << what;
    }
    EXPECT_TRUE(g_.graph->redis->Do({"KEYS", project + "*"}).elements.empty()) << what;
    EXPECT_EQ(TopFolders(), folders_) << what;
  }

  ServiceGraph g_;
  Served served_;
  EngineKind engine_ = EngineKind::kSQLite;
  std::string files_, tag_;
  std::set<std::string> made_, folders_;
};

// The callers of the table; each token is one of "default" but the last.
enum class Caller { kNone, kOrdinary, kAdmin, kRoot, kRootsApp, kOtherRoot };

struct Cell {
  Caller caller;
  const char* name;
};
constexpr Cell kCallers[] = {{Caller::kNone, "none"},          {Caller::kOrdinary, "ordinary user"},
                             {Caller::kAdmin, "administrator"}, {Caller::kRoot, "root"},
                             {Caller::kRootsApp, "root's application"}, {Caller::kOtherRoot, "another project's root"}};

class WhoRegisters : public RegistrationTest, public ::testing::WithParamInterface<std::tuple<EngineKind, bool>> {
 protected:
  void SetUp() override { Start(std::get<0>(GetParam()), std::get<1>(GetParam()), 10); }
  bool open() const { return std::get<1>(GetParam()); }
  // The test owns "default" only in its own SQLite file: a server's "default" is every
  // suite's.
  bool owns_default() const { return engine_ == EngineKind::kSQLite; }

  std::string TokenOf(Caller who) {
    switch (who) {
      case Caller::kNone: return "";
      case Caller::kOrdinary: return g_.Token("default", "alice");
      case Caller::kAdmin: return g_.Token("default", "boss");
      case Caller::kRoot: return g_.Token("default", "root");
      case Caller::kRootsApp: return g_.Token("default", "app1");
      case Caller::kOtherRoot: return g_.Token(other_, "root");
    }
    return "";
  }

  std::string other_;
};

TEST_P(WhoRegisters, DefaultFirstThenOnlyTheServiceOrAnyoneWhenOpen) {
  if (!g_.graph) return;
  other_ = "po" + tag_;
  if (owns_default()) {
    // Before "default" exists none of its users do: its first registration comes without a
    // token, or with one that speaks for nothing here.
    const auto first = Register("default", open() ? g_.Token(other_, "root") : "");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_FALSE(first.Header("token").empty());
    const ctx::Context c;
    auto users = g_.graph->Use<user::logic::User>();
    const user::logic::Caller root{"root", "127.0.0.1", "user"};
    for (json::object doc : {json::object{{"id", "alice"}, {"name", "alice"}, {"password", "alice-pass-1"}},
                             json::object{{"id", "boss"}, {"name", "boss"}, {"password", "boss-pass-1"}, {"isSuper", true}},
                             json::object{{"id", "app1"}, {"name", "app1"}, {"type", "app"}, {"password", "s3"}}}) {
      users->Create(c, "default", root, doc);
    }
    for (const Cell& cell : kCallers) {
      const auto again = Register("default", TokenOf(cell.caller));
      EXPECT_EQ(again.status, 400) << cell.name << ": " << again.body;
      EXPECT_NE(again.body.find("120190012"), std::string::npos) << cell.name << ": " << again.body;
    }
  }
  ASSERT_EQ(Register(other_, TokenOf(Caller::kRoot)).status, 200);

  for (const Cell& cell : kCallers) {
    // Without users of its own in "default" an application cannot be tried on a server.
    if (cell.caller == Caller::kRootsApp && !owns_default()) continue;
    const std::string project = "pn" + tag_ + std::to_string(static_cast<int>(cell.caller));
    const bool admitted = open() || cell.caller == Caller::kRoot || cell.caller == Caller::kRootsApp;
    const auto r = Register(project, TokenOf(cell.caller));
    if (admitted) {
      EXPECT_EQ(r.status, 200) << cell.name << ": " << r.body;
      EXPECT_FALSE(r.Header("token").empty()) << cell.name;
      continue;
    }
    EXPECT_EQ(r.status, 401) << cell.name << ": " << r.body;
    const char* refusal = cell.caller == Caller::kNone ? "未找到令牌" : "无访问权限";
    EXPECT_NE(r.body.find(refusal), std::string::npos) << cell.name << ": " << r.body;
    ExpectNothingOf(project, cell.name);
  }
}

std::string EngineAndOpenness(const ::testing::TestParamInfo<std::tuple<EngineKind, bool>>& info) {
  static const char* const kEngines[] = {"SQLite", "PostgreSQL", "MariaDB"};
  return std::string(kEngines[static_cast<int>(std::get<0>(info.param))]) + (std::get<1>(info.param) ? "_Open" : "_Closed");
}

INSTANTIATE_TEST_SUITE_P(EnginesAndOpenness, WhoRegisters,
                         ::testing::Combine(::testing::Values(EngineKind::kSQLite, EngineKind::kPostgres,
                                                              EngineKind::kMySQL),
                                            ::testing::Bool()),
                         EngineAndOpenness);

// Registrations by callers the service does not vouch for are counted per client address
// (the frame's: a forwarded address from no trusted proxy is not asked); past the limit
// they answer 429 and make nothing, while root's still pass.
TEST_F(RegistrationTest, PastTheHourlyLimitAnAddressIsRefused) {
  Start(EngineKind::kSQLite, true, 2);
  if (!g_.graph) return;
  ASSERT_EQ(Register("default", "").status, 200);
  ASSERT_EQ(Register("q1" + tag_, "").status, 200);
  const std::string late = "q2" + tag_;
  for (const std::vector<std::string>& headers : {std::vector<std::string>{}, {"X-Forwarded-For: 6.6.6.6"}}) {
    const auto r = Register(late, "", headers);
    EXPECT_EQ(r.status, 429) << r.body;
    EXPECT_NE(r.body.find("请求过于频繁"), std::string::npos) << r.body;
    ExpectNothingOf(late, "past the limit");
  }
  EXPECT_EQ(Register(late, g_.Token("default", "root")).status, 200);
}

// A new project's id must keep every store name apart: the reason is in the detail, and
// nothing is made.
TEST_F(RegistrationTest, NewIdsThatWouldMeetAnotherNameAreRefused) {
  Start(EngineKind::kSQLite, true, 0);
  if (!g_.graph) return;
  ASSERT_EQ(Register("default", "").status, 200);
  const std::string root = g_.Token("default", "root");
  for (const char* id : {"svg", "mediaLibrary", "systemDefault", "loadingImg", "stray", "_internal", "-", "DEFAULT",
                         "default_x"}) {
    const auto r = Register(id, root);
    EXPECT_EQ(r.status, 400) << id << ": " << r.body;
    const json::value body = json::Parse(r.body);
    EXPECT_EQ(body.at("code"), 100030001) << id << ": " << r.body;
    EXPECT_NE(std::string(body.at("detail").as_string()).find(id), std::string::npos) << id << ": " << r.body;
    ExpectNothingOf(id, id);
  }
  for (const char* id : {"p2", "P-3"}) EXPECT_EQ(Register(id, root).status, 200) << id;
  // Beside "p2" its other letter case is taken now.
  EXPECT_EQ(Register("P2", root).status, 400);
}

}  // namespace
}  // namespace app::access_test
