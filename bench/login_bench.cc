// A login through the route (captcha test, credential test with its Argon2id verify, the
// permission context, token, login-result write and login log, on SQLite and the Redis of
// CORE_TEST_REDIS) beside a bare Argon2id verify of the same stored hash, at the default
// cost. What the login adds to the hash is the difference of the two. And the login of a
// service whose SQLite keeps one project beside that of one keeping two, each project in a
// file of its own, the logins taking turns between the projects.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/auth/logic.h"
#include "core/dashboard/reads.h"
#include "core/login/module.h"
#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"
#include "core/permission/logic.h"
#include "core/permission/context/login_cache.h"
#include "core/permission/table_doubles.h"
#include "core/setting/reads.h"
#include "core/user/reads.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_authority.h"
#include "lib/crypto/password.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/testing/http_client.h"

namespace {

const std::string kProject = "loginbench";
const std::string kPassword = "bench-password";

// Hangs the login module's routes under the group "/core", which is why the benchmarks post to
// "/core/auth/login".
class Routes : public http::IRouter {
 public:
  explicit Routes(std::shared_ptr<const login::handler::Auth> h) : module_(std::move(h)) {}
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup core = e.Group("/core");
    module_.AddRoutes(core);
  }

 private:
  login::Module module_;
};

// One whole service inside the benchmark process: a SQLite folder of its own, the Redis client,
// the login logic and an HTTP server over it. The constructor needs CORE_TEST_REDIS to be set, so
// each benchmark calls HaveRedis before it builds or fetches a World.
struct World {
  std::vector<std::string> projects;
  std::string dir;
  std::shared_ptr<db::Client> db;
  std::shared_ptr<redisdb::Client> redis;
  // Made once per World and written to alice's row in each of its projects. The bare benchmark
  // verifies this same string, so its figure can be subtracted from the route's.
  std::string hash;
  std::shared_ptr<login::logic::Auth> auth;
  std::unique_ptr<http_test::EngineServer> server;

  explicit World(std::vector<std::string> names, const std::string& tag = "login-bench-") : projects(std::move(names)) {
    // The process id keeps two runs apart, the tag keeps Worlds of one process apart. Two Worlds
    // with the same tag would share core.db, and the first one destroyed would remove the other's
    // files.
    dir = (std::filesystem::temp_directory_path() / (tag + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = dir + "/core.db";
    s.max_open_conns = 4;
    s.max_idle_conns = 4;
    s.log_level = 1;
    db = db::NewClient(s);
    settings::Redis r;
    // A std::string must not be built from a null pointer, hence the HaveRedis test before any
    // World.
    r.addrs = {std::getenv("CORE_TEST_REDIS")};
    redis = redisdb::NewClient(r);
    // Must come before the Load calls, which store this hash as alice's password.
    hash = crypto::HashPassword(kPassword);
    for (const std::string& project : projects) Load(project);

    permission::logic::Deps td;
    td.db = db;
    td.users = std::make_shared<permission::testing::TableUsers>(db);
    td.models = std::make_shared<permission::testing::TableModels>(db);
    td.records = std::make_shared<permission::testing::TableRecords>(db);
    td.dashboards = std::make_shared<permission::testing::TableDashboards>(db);
    td.settings = setting::store::NewSettingRows(db);
    td.login_cache = permission::store::NewRedisLoginCache(redis);
    td.root_user = "root";
    settings::JWTAuth jwt;
    jwt.signing_key = "login-bench-key";
    jwt.expired = 7200;
    login::logic::Settings ls;
    ls.root_user = "root";
    ls.jwt = jwt;
    login::logic::Deps d;
    d.users = user::store::NewReads(db);
    d.user_rows = user::store::NewLoginRows(db);
    d.redis = redis;
    d.limits = std::make_shared<auth::store::LoginLimit>(redis);
    d.tokens = auth::NewAuth(redis, jwt);
    d.settings = td.settings;
    d.table_data = permission::logic::NewTableData(td);
    // No broker is passed to the log writer, so a login's figure holds the log entry but no MQTT
    // message.
    d.log = oplog::logic::NewWriter(db, oplog::logic::NewLog(db), nullptr);
    d.dashboards = dashboard::store::NewReads(db);
    d.projects = frame::SingleProject();
    auth = std::make_shared<login::logic::Auth>(ls, d);
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "release";
    server = std::make_unique<http_test::EngineServer>(http::BuildEngine(
        hs, http::Http{std::make_shared<Routes>(std::make_shared<login::handler::Auth>(auth)), {}}, nullptr));
  }
  ~World() {
    // The server goes first, so that no request still runs while the keys are deleted and the
    // database is closed. The database is closed before its folder is removed.
    server.reset();
    // Redis outlives the process, unlike the folder, so these keys are deleted by name for each
    // project.
    for (const std::string& project : projects) redis->Del({project + "/login", project + ":loginInfo"});
    db->Close();
    std::filesystem::remove_all(dir);
  }

  // Fills one project with the least a login needs: the tables, the user alice and one setting
  // row. The role, user-role and user-department tables stay empty, so alice has no role. It uses
  // db and hash, which the constructor must have set by then.
  void Load(const std::string& project) {
    const ctx::Context c;
    db->CreateDB(project);
    // The tables have to exist before the rows below are saved.
    for (const entity::Schema* kind : {&entity::UserSchemaNoStruct(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::LogSchema(), &entity::SettingSchemaNoStruct()}) {
      db->UpdateTable(c, project, kind->TableName(), kind->Table());
    }
    const auto& users = entity::UserSchemaNoStruct();
    entity::Row u = users.NewRow();
    u.Set("id", std::string("u1"));
    u.Set("name", std::string("alice"));
    u.Set("password", hash);
    std::vector<db::Record> rows{{u, &users.Table()}};
    db->Save(c, project, users.TableName(), &rows);
    const auto& settings = entity::SettingSchemaNoStruct();
    // The benchmarks send a name and a password but no captcha answer; the setting stored here
    // goes with that.
    std::vector<db::Record> setting{{settings.ToEntity(json::object{{"id", "s1"}, {"notShowCode", true}}),
                                     &settings.Table()}};
    db->Save(c, project, settings.TableName(), &setting);
  }
};

// Built on the first call and kept until the process ends, so the benchmarks sharing it, and the
// repeated calls the library makes while it looks for an iteration count, do not pay for the setup
// again. Callers fetch it before their timed loop.
World& TheWorld() {
  static World w({kProject});
  return w;
}

bool HaveRedis(benchmark::State& state) {
  if (std::getenv("CORE_TEST_REDIS")) return true;
  state.SkipWithError("CORE_TEST_REDIS is not set");
  return false;
}

void BM_LoginRoute(benchmark::State& state) {
  if (!HaveRedis(state)) return;
  World& w = TheWorld();
  http_test::Options o;
  o.headers = {"x-request-project: " + kProject, "Content-Type: application/json", "User-Agent: bench"};
  o.body = R"({"username":"alice","password":")" + kPassword + R"("})";
  o.has_body = true;
  const std::string url = w.server->Url("/core/auth/login");
  for (auto _ : state) {
    auto r = http_test::Fetch("POST", url, o);
    // A refused login may skip part of the work and would distort the mean, so the run stops at
    // the first one.
    if (r.status != 200) {
      state.SkipWithError(("login answered " + std::to_string(r.status) + ": " + r.body).c_str());
      return;
    }
    benchmark::DoNotOptimize(r.body);
  }
}
// Wall-clock time, because the calling thread mostly waits for the answer and its CPU time would
// leave that wait out.
BENCHMARK(BM_LoginRoute)->Unit(benchmark::kMillisecond)->UseRealTime();

// One login of alice in the project; false (the benchmark skipped) when it is refused.
bool LogIn(benchmark::State& state, World& w, const std::string& project) {
  http_test::Options o;
  o.headers = {"x-request-project: " + project, "Content-Type: application/json", "User-Agent: bench"};
  o.body = R"({"username":"alice","password":")" + kPassword + R"("})";
  o.has_body = true;
  const auto r = http_test::Fetch("POST", w.server->Url("/core/auth/login"), o);
  if (r.status == 200) return true;
  state.SkipWithError(("login answered " + std::to_string(r.status) + ": " + r.body).c_str());
  return false;
}

// A service keeping one project beside one keeping two, in alternating rounds; counters:
// milliseconds per login of each and the second's extra share in percent.
void BM_LoginOneProjectBesideTwo(benchmark::State& state) {
  if (!HaveRedis(state)) return;
  // Each iteration makes 12 * 4 = 48 logins per service. With four per round and i % 2 choosing
  // the project, each of the two projects gets two logins a round, 24 in all.
  constexpr int kRounds = 12, kPerRound = 4;
  // Both services use the same Redis, so the project names differ as well as the folder tags;
  // otherwise their login keys would mix.
  World one({"loginone"}, "login-bench-one-");
  World two({"logintwoa", "logintwob"}, "login-bench-two-");
  double one_ms = 0, two_ms = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kPerRound; ++i) {
        if (!LogIn(state, one, one.projects[0])) return;
      }
      // Ends the first service's stretch and starts the second's. Because the stretches alternate,
      // a slow drift of the machine's load falls on both sums.
      auto t1 = std::chrono::steady_clock::now();
      for (int i = 0; i < kPerRound; ++i) {
        if (!LogIn(state, two, two.projects[i % 2])) return;
      }
      auto t2 = std::chrono::steady_clock::now();
      one_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
      two_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
  }
  const double logins = static_cast<double>(state.iterations()) * kRounds * kPerRound;
  state.counters["one_ms"] = one_ms / logins;
  state.counters["two_ms"] = two_ms / logins;
  // The number of logins is the same on both sides and cancels out: sums of 4800 ms and 5040 ms
  // give 100 * 240 / 4800 = 5 percent.
  state.counters["extra_pct"] = 100.0 * (two_ms - one_ms) / one_ms;
}
// One iteration already holds all the rounds. Fixing the count also keeps the library from calling
// the function again with larger counts, which would build both services anew each time.
BENCHMARK(BM_LoginOneProjectBesideTwo)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareArgon2idVerify(benchmark::State& state) {
  // The hash itself needs no Redis, but TheWorld, which holds it, does.
  if (!HaveRedis(state)) return;
  const std::string& hash = TheWorld().hash;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::VerifyPassword(hash, kPassword));
}
BENCHMARK(BM_BareArgon2idVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

// The credential test of a known name beside that of an unknown one: the two times should
// be alike, so that the answer time does not tell which names exist.
void VerifyName(benchmark::State& state, const std::string& name) {
  if (!HaveRedis(state)) return;
  // Calls the login logic directly, without HTTP, so that the difference between the two names is
  // not buried in the round trip. Only alice is stored by Load; "nobody" has no row.
  World& w = TheWorld();
  login::logic::Client client;
  client.address = "10.0.0.1";
  client.user_agent = "bench";
  const json::object body{{"username", name}, {"password", kPassword}};
  for (auto _ : state) {
    try {
      // A refusal arrives as a ResponseError. It is caught inside the loop, so a refused attempt
      // counts as a full iteration and its time is measured like that of an accepted one.
      benchmark::DoNotOptimize(w.auth->Verify(ctx::Context(), kProject, client, body));
    } catch (const errors::ResponseError& e) {
      benchmark::DoNotOptimize(e.code());
    }
  }
}
void BM_VerifyKnownName(benchmark::State& state) { VerifyName(state, "alice"); }
void BM_VerifyUnknownName(benchmark::State& state) { VerifyName(state, "nobody"); }
BENCHMARK(BM_VerifyKnownName)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyUnknownName)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
