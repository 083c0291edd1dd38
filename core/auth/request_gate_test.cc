/*
 * Sends HTTP requests through the gate and checks both the answer and the client map left in
 * Redis. The routes answer with the Authorization header they received, so a response body shows
 * which token came past the gate. LimitsTable runs one request per case, each with its own
 * settings, user and stored map; the other test follows a project's own token until it has become
 * a root token. Each test gets a new database directory, but Redis outlives it, so the tests
 * remove their keys themselves.
 */
#include "core/auth/request_gate.h"

#include "core/frame/module/route_table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "core/frame/module/route_table.h"
#include "core/auth/app_user.h"
#include "core/auth/login_limit_store.h"
#include "core/router/router.h"
#include "core/setting/reads.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_check.h"
#include "lib/crypto/base64.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"
#include "lib/http/app.h"
#include "lib/http/context.h"
#include "lib/http/factory.h"
#include "lib/http/helpers.h"
#include "lib/http/server.h"
#include "lib/redis/factory.h"
#include "lib/testing/http_client.h"
#include "lib/http/test_server.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace auth::gate {
namespace {

using namespace std::chrono;
using store::LimitFamily;
using store::LimitMap;

// Signs the tokens of auth_ and those of PlatformToken alike; with two different keys the server
// would turn the latter down.
constexpr char kKey[] = "gate-key";

// The whole "/core" chain of the service: the HTTP token check in the frame's slot and
// the gate in the route table's request-check hook, over real Redis and SQLite settings.
class RequestGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    limits_ = std::make_shared<store::LoginLimit>(redis_);
    dir_ = testing_support::MakeTempDir("core-gate-");
    settings::Gorm g;
    g.db_type = "sqlite3";
    g.sqlite3.path = dir_ + "/core.db";
    db_ = db::NewClient(g);
    const auto& kind = entity::SettingSchema();
    db_->CreateTable(ctx::Context(), "p1", kind.TableName(), kind.Table());

    jwt_.signing_key = kKey;
    // Far from the 600 seconds the second test stores as login duration, so the recorded expiry
    // tells which of the two was used.
    jwt_.expired = 7200;
    auth_ = NewAuth(redis_, jwt_);
    // The clock is left at its default, the system's, so the tests have to build their expiries
    // from the real time.
    GateDeps deps{auth_, jwt_, "root", redis_, setting::store::NewSettingRows(db_),
                  router::RequestCheckSkipPrefixes(), router::RequestCheckSkippers()};
    auto r = std::make_shared<router::Router>();
    r->SetRequestCheck(RequestGate(deps));
    r->AddRoutes([](http::RouterGroup& core) {
      // The group adds "/core" in front. The first path is under the full gate; the others stand
      // for its skip list, a static file and a path the token check leaves alone.
      for (const char* path : {"/t/schema", "/user/setting", "/x/a.png", "/site/x"}) {
        core.Handle("GET", path, frame::Declared(frame::Access::kPublic, [](http::Context& c) {
                      http::ResJSONText(c, 200, c.GetHeader("Authorization"));
                    }));
      }
    });
    // The lookup reads application users' rows from the same database StoreApp writes to; this is
    // what decides whether a "service" request is believed.
    TokenCheck check{auth_, "root", AppUserLookup(limits_, db_, "root"), nullptr};
    http::Settings s;
    s.server_name = "core";
    s.run_mode = "debug";
    server_ = std::make_unique<http_test::EngineServer>(
        http::BuildEngine(s, http::Http{r, {HttpTokenMiddleware(check)}}, nullptr));
  }
  void TearDown() override {
    // The server goes first, so that no request is still using the database when it is closed and
    // its directory removed.
    server_.reset();
    // TearDown also runs when SetUp ended early, and then there may be no database yet.
    if (db_) db_->Close();
    std::filesystem::remove_all(dir_);
  }

  // The one settings row (SQLite keeps one table for every project).
  // The project's settings row; each project keeps its own.
  void StoreSettings(const std::string& project, const std::string& doc) {
    const auto& kind = entity::SettingSchema();
    db_->CreateTable(ctx::Context(), project, kind.TableName(), kind.Table());
    json::object o = json::Parse(doc).as_object();
    // The fixed id keeps one settings row per project. The gate reads only the first row, so a
    // leftover row of an earlier case could decide a later one.
    o["id"] = "s";
    o["name"] = "settings";
    db_->ReplaceOne(ctx::Context(), project, kind.TableName(), {db::Record{kind.ToEntity(o), &kind.Table()}});
  }
  // An application user's row.
  void StoreApp(const std::string& project, const std::string& id, bool disabled) {
    const auto& kind = entity::UserSchema();
    db_->CreateTable(ctx::Context(), project, kind.TableName(), kind.Table());
    json::object o{{"id", id}, {"name", id}, {"type", "app"}, {"disabled", disabled}, {"appCreator", "root"}};
    db_->ReplaceOne(ctx::Context(), project, kind.TableName(), {db::Record{kind.ToEntity(o), &kind.Table()}});
  }
  // A token as the platform's services issue it: any subject, also the project itself.
  static std::string PlatformToken(const std::string& project, const std::string& user, int64_t exp) {
    // Signed here and not through auth_, so the expiry can lie in the past, which the tests of
    // expired tokens need.
    const std::string claims = format::Sprintf(R"({"exp":%d,"sub":%q,"projectId":%q,"custom":{"tokenType":"project"}})",
                                               exp, user, project);
    return jws::Sign(jws::Algorithm::kHS512, kKey, claims);
  }

  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<store::LoginLimit> limits_;
  std::string dir_;
  std::shared_ptr<db::Client> db_;
  settings::JWTAuth jwt_;
  std::shared_ptr<JWTAuth> auth_;
  std::unique_ptr<http_test::EngineServer> server_;
};

TEST_F(RequestGateTest, LimitsTable) {
  const int64_t now = floor<seconds>(system_clock::now()).time_since_epoch().count();
  // The mark is fingerprint, "|" and agent. One living entry fills a limit of 1, so fingerprint
  // "A" is known and "B" is one too many.
  const LimitMap kA = {{"A|agent", now + 3600}};
  const std::string kFront = R"({"loginLimit":{"type":"limit","count":1}})";
  const std::string kAdmin = R"({"loginLimitAdmin":{"type":"limit","count":1}})";
  // 900 seconds and not the 3600 of kA, so an entry in the map afterwards shows that its expiry
  // came from the login result.
  const std::string kLogin = format::Sprintf(R"({"expiresAt":%d})", now + 900);
  struct Case {
    std::string name, settings, project = "p1", path = "/core/t/schema";
    std::string user = "u";           // made unique per case; "root" stays root
    std::vector<std::string> headers;  // besides the token and the project
    std::optional<LimitMap> stored;    // the front (or admin) map before
    // A case that passes with this set proves that the gate never read the map, since a failed
    // read would answer 417.
    bool garbage_map = false;          // a stored map that breaks any read
    std::optional<std::string> login;  // the login result
    long status;
    std::string message;            // of a refusal ("%s" is the user)
    std::optional<LimitMap> after;  // the map after; nullopt: not checked
    // Chooses the map that stored and after speak of; which limit the gate applies depends on the
    // X-Access-Path header alone.
    bool admin = false;
  } cases[] = {
      {"new client over the limit", kFront, "p1", "/core/t/schema", "u", {"X-Fingerprint: B"}, kA, false, kLogin, 417,
       "用户(%s)超过同时的最大登录人数,当前为(2),最大限制为(1)", kA},
      {"known client", kFront, "p1", "/core/t/schema", "u", {"X-Fingerprint: A"}, kA, false, std::nullopt, 200, "", kA},
      {"expired entry dropped", kFront, "p1", "/core/t/schema", "u", {"X-Fingerprint: B"},
       LimitMap{{"A|agent", now - 10}}, false, kLogin, 200, "", LimitMap{{"B|agent", now + 900}}},
      {"default project too", kFront, "default", "/core/t/schema", "u", {"X-Fingerprint: B"}, kA, false, kLogin, 417,
       "用户(%s)超过同时的最大登录人数,当前为(2),最大限制为(1)", kA},
      {"count 0: no limit read", R"({"loginLimit":{"type":"limit","count":0}})", "p1", "/core/t/schema", "u",
       {"X-Fingerprint: B"}, std::nullopt, true, std::nullopt, 200, "", std::nullopt},
      {"other type: no limit read", R"({"loginLimit":{"type":"none","count":1}})", "p1", "/core/t/schema", "u",
       {"X-Fingerprint: B"}, std::nullopt, true, std::nullopt, 200, "", std::nullopt},
      {"no settings row keys", "{}", "p1", "/core/t/schema", "u", {"X-Fingerprint: B"}, std::nullopt, true,
       std::nullopt, 200, "", std::nullopt},
      {"no fingerprint", kFront, "p1", "/core/t/schema", "u", {}, std::nullopt, true, std::nullopt, 200, "",
       std::nullopt},
      {"browser claiming service", kFront, "p1", "/core/t/schema", "u", {"X-Fingerprint: B", "Request-Type: service"},
       kA, false, kLogin, 417, "用户(%s)超过同时的最大登录人数,当前为(2),最大限制为(1)", kA},
      {"application user as service", kFront, "p1", "/core/t/schema", "app",
       {"X-Fingerprint: B", "Request-Type: service"}, std::nullopt, true, R"({"isApp":true})", 200, "", std::nullopt},
      // A disabled application's login result still says isApp: its row decides.
      {"disabled application user", kFront, "p1", "/core/t/schema", "disabledApp",
       {"X-Fingerprint: B", "Request-Type: service"}, kA, false,
       format::Sprintf(R"({"isApp":true,"expiresAt":%d})", now + 900), 417,
       "用户(%s)超过同时的最大登录人数,当前为(2),最大限制为(1)", kA},
      {"root user", kFront, "p1", "/core/t/schema", "root", {"X-Fingerprint: B"}, std::nullopt, true, std::nullopt,
       200, "", std::nullopt},
      {"root user in default", kFront, "default", "/core/t/schema", "root", {"X-Fingerprint: B"}, std::nullopt, true,
       std::nullopt, 200, "", std::nullopt},
      {"management console", kAdmin, "p1", "/core/t/schema", "u", {"X-Fingerprint: B", "X-Access-Path: admin"}, kA,
       false, kLogin, 417, "用户(%s)超过同时的最大登录人数(中台),当前为(2),最大限制为(1)", kA, true},
      {"Admin is the front console", kFront, "p1", "/core/t/schema", "u", {"X-Fingerprint: B", "X-Access-Path: Admin"},
       kA, false, kLogin, 417, "用户(%s)超过同时的最大登录人数,当前为(2),最大限制为(1)", kA},
      {"no login result", kFront, "p1", "/core/t/schema", "u", {"X-Fingerprint: B"}, std::nullopt, false, std::nullopt,
       417, "redis: nil", std::nullopt},  // debug mode: the detail is the store's cause
      {"login result without expiresAt", kFront, "p1", "/core/t/schema", "u", {"X-Fingerprint: B"}, std::nullopt,
       false, "{}", 200, "", LimitMap{}},
      {"gate skip list", kFront, "p1", "/core/user/setting", "u", {"X-Fingerprint: B"}, kA, false, kLogin, 200, "", kA},
      {"static path", kFront, "p1", "/core/x/a.png", "u", {"X-Fingerprint: B"}, kA, false, kLogin, 200, "", kA},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    StoreSettings(c.project, c.settings);
    // The root user must keep its name, as the gate compares it with the configured one; the index
    // keeps the other users of the cases apart.
    const std::string user = c.user == "root" ? "root" : redisdb::testing::TestKey(c.user + std::to_string(i));
    const LimitFamily family = c.admin ? LimitFamily::kAdmin : LimitFamily::kFront;
    if (c.stored) limits_->TriggerUpdate(family, c.project, user, *c.stored);
    if (c.garbage_map) {
      // Both consoles' hashes are spoilt, so a read of the wrong one would show as well.
      for (const char* hash : {":loginIPCache", ":loginIPCacheAdmin"}) {
        redis_->HSet(c.project + hash, redisdb::FieldValues{{user, "not json"}});
      }
    }
    // Left out where the case has no login result: the gate's read then fails, or is never
    // reached.
    if (c.login) redis_->HSet(c.project + "/login", redisdb::FieldValues{{user, *c.login}});
    if (c.user == "app" || c.user == "disabledApp") StoreApp(c.project, user, c.user == "disabledApp");

    http_test::Options o;
    o.headers = c.headers;
    // Completes the marks: "X-Fingerprint: B" becomes "B|agent", matching the keys in the expected
    // maps.
    o.headers.push_back("User-Agent: agent");
    o.headers.push_back("x-request-project: " + c.project);
    // The subject is a user and not the project, so no case here sets off the raise.
    o.headers.push_back("Authorization: " + auth_->GenerateToken({"project"}, c.project, user).AuthorizationValue());
    const auto r = http_test::Fetch("GET", server_->Url(c.path), o);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.message.empty()) {
      const json::value body = json::Parse(r.body);
      EXPECT_EQ(body.at("code"), 123456789) << c.name;
      // Only a message with a place for the user is formatted; "redis: nil" is compared as it
      // stands.
      const std::string want = c.message.find("%s") == std::string::npos ? c.message : format::Sprintf(c.message, user);
      EXPECT_EQ(body.at("detail").as_string(), want) << c.name << ": " << r.body;
    }
    if (c.after) {
      // After a refusal the map must equal the one stored before: the refused client leaves no
      // trace.
      EXPECT_EQ(limits_->Get(family, c.project, user), *c.after) << c.name;
    }
    // Redis is shared by the cases, and root has the same name in each, so its spoilt entries
    // would otherwise stay behind.
    redis_->HDel(c.project + ":loginIPCache", {user});
    redis_->HDel(c.project + ":loginIPCacheAdmin", {user});
    redis_->HDel(c.project + "/login", {user});
  }
}

TEST_F(RequestGateTest, ProjectLevelTokensAreRaisedToRootWithTheLoginDuration) {
  // A project id the request's project check accepts, of this process alone.
  const std::string project = "proj-" + std::to_string(getpid());
  // The limit of 5 is never reached; it is there because the gate records clients only where a
  // limit applies.
  StoreSettings(project, R"({"loginDuration":{"time":600},"loginLimit":{"type":"limit","count":5}})");
  const int64_t now = floor<seconds>(system_clock::now()).time_since_epoch().count();
  auto fetch = [&](const std::string& req_project, const std::string& token, bool fingerprint = true) {
    http_test::Options o;
    o.headers = {"x-request-project: " + req_project, "Authorization: Bearer " + token, "User-Agent: agent"};
    // Without a fingerprint the gate neither limits nor records the client.
    if (fingerprint) o.headers.push_back("X-Fingerprint: F");
    return http_test::Fetch("GET", server_->Url("/core/t/schema"), o);
  };

  const auto raised = fetch(project, PlatformToken(project, project, now + 60));
  ASSERT_EQ(raised.status, 200) << raised.body;
  ASSERT_EQ(raised.body.rfind("Bearer ", 0), 0u) << raised.body;
  // The 7 skips "Bearer ", the prefix checked just above.
  const TokenOwner owner = auth_->ParseUserID(raised.body.substr(7));
  EXPECT_EQ(owner.user_id, "root");
  EXPECT_EQ(owner.project_id, project);
  // The map is kept under the project's name, the subject of the token that was sent, although the
  // raised token names root.
  const LimitMap recorded = limits_->Get(LimitFamily::kFront, project, project);
  // The gate checks the client twice within a raised request, and the second check must not add an
  // entry.
  ASSERT_EQ(recorded.size(), 1u);
  // The token sent lives 60 seconds and the configured lifetime is 7200, so only the login
  // duration gives now + 600; the 5 allows for the time the request takes.
  EXPECT_NEAR(static_cast<double>(recorded.at("F|agent")), static_cast<double>(now + 600), 5)
      << "the raised token's expiry, from the login duration";

  // In "default" nothing is raised.
  const std::string own_default = PlatformToken("default", "default", now + 60);
  // Subject and project are equal here too, which would raise the token in another project; the
  // unchanged body shows that "default" takes the other way.
  const auto kept = fetch("default", own_default, false);
  EXPECT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.body, "Bearer " + own_default);
  // A token of another project is refused before the gate.
  EXPECT_EQ(fetch("p2", PlatformToken(project, "u1", now + 60)).status, 401);
  // An expired token on a path the token check leaves alone passes the gate.
  EXPECT_EQ(fetch(project, PlatformToken(project, "u1", now - 60)).status, 401);
  // The gate cannot read an owner from the expired token and lets the request through, fingerprint
  // or not.
  http_test::Options o;
  o.headers = {"x-request-project: " + project, "Authorization: Bearer " + PlatformToken(project, "u1", now - 60),
               "X-Fingerprint: F"};
  EXPECT_EQ(http_test::Fetch("GET", server_->Url("/core/site/x"), o).status, 200);
  // The settings row needs no such step, as it goes with the temporary directory.
  redis_->Del({project + ":loginIPCache"});
}

}  // namespace
}  // namespace auth::gate
