// Data permissions: GetCurrentUserInfo on a cached context beside its bare steps (the
// user read and one HGET with a JSON parse of the same text), and the "view" filter for
// "self" alone (no reads) and for "sameRole" with "cascadeDepartment" on SQLite beside
// the same user and link statements run directly through the SQL client. Redis comes
// from CORE_TEST_REDIS; without it the cached benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/permission/logic.h"
#include "core/permission/context/login_cache.h"
#include "core/permission/table_doubles.h"
#include "core/setting/reads.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"

namespace {

using permission::testing::TableUsers;

// With four roles and eight departments this makes 50 users per role and 25 per department.
constexpr int kUsers = 200;
const std::string kProject = "bench";

// One SQLite file and, if configured, one Redis connection, shared by the permission logic and the
// direct statements so that both sides read the same rows through the same clients.
struct World {
  std::string dir;
  std::shared_ptr<db::Client> db;
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<TableUsers> users;
  std::shared_ptr<permission::logic::TableData> logic;
  json::object context;  // of u0, as built at login

  World() {
    // The process id keeps two runs at the same time out of each other's database file.
    dir = (std::filesystem::temp_directory_path() / ("perm-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = dir + "/core.db";
    s.max_open_conns = 4;
    s.max_idle_conns = 4;
    s.log_level = 1;
    db = db::NewClient(s);
    // Without the variable redis stays null and the logic gets no login cache; the benchmarks that
    // need either check w.redis first.
    if (const char* addr = std::getenv("CORE_TEST_REDIS")) {
      settings::Redis r;
      r.addrs = {addr};
      redis = redisdb::NewClient(r);
    }
    // The same object goes into the logic and is called directly by the bare benchmarks, so the
    // user reads being compared share one implementation.
    users = std::make_shared<TableUsers>(db);
    permission::logic::Deps deps;
    deps.db = db;
    deps.users = users;
    deps.models = std::make_shared<permission::testing::TableModels>(db);
    deps.records = std::make_shared<permission::testing::TableRecords>(db);
    deps.dashboards = std::make_shared<permission::testing::TableDashboards>(db);
    deps.settings = setting::store::NewSettingRows(db);
    if (redis) deps.login_cache = permission::store::NewRedisLoginCache(redis);
    deps.root_user = "root";
    logic = permission::logic::NewTableData(std::move(deps));
    // Comes last because it writes through db and redis, which must be open by then.
    Load();
  }
  // Deletes the cached login, which would otherwise outlive the run in Redis, and closes the
  // database before its directory is removed.
  ~World() {
    if (redis) redis->Del({kProject + ":loginInfo"});
    db->Close();
    std::filesystem::remove_all(dir);
  }

  // kUsers users, each with one of four roles and one of eight departments (two trees).
  void Load() {
    const ctx::Context c;
    std::vector<db::Record> users_rows, roles, dept_links, role_links;
    for (int i = 0; i < kUsers; ++i) {
      entity::Row u = entity::UserSchema().NewRow();
      u.Set("id", "u" + std::to_string(i));
      u.Set("name", "u" + std::to_string(i));
      users_rows.push_back({u, &entity::UserSchema().Table()});
      entity::Row rl = entity::UserRole().NewRow();
      rl.Set("userId", "u" + std::to_string(i));
      rl.Set("roleId", "r" + std::to_string(i % 4));
      role_links.push_back({rl, &entity::UserRole().Table()});
      entity::Row dl = entity::UserDept().NewRow();
      dl.Set("userId", "u" + std::to_string(i));
      // Since 8 is a multiple of 4, department and role go together: u13 gets r1 and o5, and
      // everyone in o0 or o4 has r0.
      dl.Set("departmentId", "o" + std::to_string(i % 8));
      dl.Set("tableId", std::string("org"));
      dept_links.push_back({dl, &entity::UserDept().Table()});
    }
    for (int i = 0; i < 4; ++i) {
      entity::Row r = entity::RoleSchema().NewRow();
      r.Set("id", "r" + std::to_string(i));
      r.Set("name", "role" + std::to_string(i));
      roles.push_back({r, &entity::RoleSchema().Table()});
    }
    db->Save(c, kProject, "user", &users_rows);
    db->Save(c, kProject, "role", &roles);
    db->Save(c, kProject, "user_role", &role_links);
    db->Save(c, kProject, "user_dept", &dept_links);
    // Must agree with the rows above: i = 0 gives u0 the role r0 and the department o0. The list
    // o0 to o3 stands for the department with those below it, and the direct benchmark repeats it.
    context = json::Parse(R"({"id":"u0","roles":["r0"],"department":{"org":["o0"]},
        "departmentIDList":{"org":["o0","o1","o2","o3"]}})").as_object();
    if (redis) {
      // One hash per project with the user id as field; the bare benchmark reads this same key and
      // field. BuiltLikeLogin copies context, so context has to be set before this.
      redis->HSet(kProject + ":loginInfo", redisdb::FieldValues{{"u0", json::Marshal(BuiltLikeLogin())}});
    }
  }

  // A context of the size a login builds: the keys with a few lists.
  json::object BuiltLikeLogin() const {
    // Works on a copy, so the filter benchmarks keep the small context while only Redis gets the
    // large one.
    json::object info = context;
    info["username"] = "u0";
    // Each key gets 20 strings, "permissions0" to "permissions19" for the first, to give the JSON
    // parse a realistic amount of text.
    for (const char* k : {"permissions", "blackPermissions", "dataFilterPermission", "tableFilterPermission",
                          "dashboardFilterViewPermission", "dashboardFilterEditPermission",
                          "dashboardFilterDeletePermission", "rolesObjList"}) {
      json::array a;
      for (int i = 0; i < 20; ++i) a.emplace_back(std::string(k) + std::to_string(i));
      info[k] = a;
    }
    json::array node;
    for (int i = 0; i < 20; ++i) node.emplace_back(json::object{{"tableId", "m" + std::to_string(i)}, {"data", json::array{"a", "b"}}, {"all", false}});
    info["nodeInUser"] = node;
    info["warnFilter"] = node;
    info["isSuper"] = false;
    return info;
  }
};

World& TheWorld() {
  // Built on the first call, so loading is not part of a timed loop, and destroyed at normal exit,
  // which runs the cleanup in ~World.
  static World w;
  return w;
}

void BM_GetCurrentUserInfoCached(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.redis) return state.SkipWithError("CORE_TEST_REDIS not set");
  const ctx::Context c;
  for (auto _ : state) benchmark::DoNotOptimize(w.logic->GetCurrentUserInfo(c, kProject, "u0"));
}
// Wall time, because waiting for Redis would not show in the thread's CPU time.
BENCHMARK(BM_GetCurrentUserInfoCached)->UseRealTime();

void BM_UserReadAndHGetDirect(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.redis) return state.SkipWithError("CORE_TEST_REDIS not set");
  const ctx::Context c;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.users->Get(c, kProject, "u0"));
    // The dereference relies on Load having stored u0's field, which it does whenever redis is
    // set.
    benchmark::DoNotOptimize(json::Parse(*w.redis->HGet(kProject + ":loginInfo", "u0")));
  }
}
BENCHMARK(BM_UserReadAndHGetDirect)->UseRealTime();

// The two above in alternating rounds, so that the machine's other load falls on both
// alike: the mean time of each and the chain's time over the bare steps.
void BM_GetCurrentUserInfoOverBareSteps(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.redis) return state.SkipWithError("CORE_TEST_REDIS not set");
  // 40 rounds of 100 calls make 4,000 calls per side.
  constexpr int kRounds = 40, kCallsPerRound = 100;
  const ctx::Context c;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    clock::duration chain{}, bare{};
    for (int r = 0; r < kRounds; ++r) {
      auto t0 = clock::now();
      for (int i = 0; i < kCallsPerRound; ++i) benchmark::DoNotOptimize(w.logic->GetCurrentUserInfo(c, kProject, "u0"));
      // Ends the chain's share and starts the bare one, so no time between the two goes uncounted.
      auto t1 = clock::now();
      for (int i = 0; i < kCallsPerRound; ++i) {
        benchmark::DoNotOptimize(w.users->Get(c, kProject, "u0"));
        benchmark::DoNotOptimize(json::Parse(*w.redis->HGet(kProject + ":loginInfo", "u0")));
      }
      auto t2 = clock::now();
      chain += t1 - t0;
      bare += t2 - t1;
    }
    // Turns the totals into a mean per call: 800 ms over 4,000 calls is 200 us.
    const double calls = kRounds * kCallsPerRound;
    state.counters["chain_us"] = std::chrono::duration<double, std::micro>(chain).count() / calls;
    state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bare).count() / calls;
    // A ratio of total times: 500 ms against 400 ms gives 1.25, the chain taking a quarter longer.
    state.counters["chain_over_bare"] = std::chrono::duration<double>(chain) / std::chrono::duration<double>(bare);
  }
}
// One iteration, since the body does its own rounds; the five repetitions show how far the ratio
// varies between runs.
BENCHMARK(BM_GetCurrentUserInfoOverBareSteps)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FilterSelf(benchmark::State& state) {
  World& w = TheWorld();
  const ctx::Context c;
  const json::array permissions{json::Parse(R"({"view":{"permissionLimit":["self"]}})")};
  for (auto _ : state) {
    // A fresh copy each time, so that no call starts from a list an earlier call was handed. The
    // copy is part of the measured time.
    json::array list = permissions;
    benchmark::DoNotOptimize(w.logic->filterPermissionDataSQLV2(c, kProject, "", w.context, list, "view"));
  }
}
BENCHMARK(BM_FilterSelf);

void BM_FilterSameRoleCascade(benchmark::State& state) {
  World& w = TheWorld();
  const ctx::Context c;
  // Both limits in one permission, so a single call has to gather the role's users and the
  // departments' users.
  const json::array permissions{json::Parse(R"({"view":{"permissionLimit":["sameRole","cascadeDepartment"]}})")};
  for (auto _ : state) {
    json::array list = permissions;
    benchmark::DoNotOptimize(w.logic->filterPermissionDataSQLV2(c, kProject, "", w.context, list, "view"));
  }
}
BENCHMARK(BM_FilterSameRoleCascade)->UseRealTime();

// The same reads the filter makes: the role's users (twice, the second for application
// users), the department links, the linked users (twice).
void BM_SameRoleCascadeStatementsDirect(benchmark::State& state) {
  World& w = TheWorld();
  const ctx::Context c;
  for (auto _ : state) {
    db::QueryOption q;
    q.filter = {{"roles", json::object{{"$in", json::array{"r0"}}}}};
    benchmark::DoNotOptimize(w.users->Query(c, kProject, q));
    // Adds to the same filter, so the roles condition still holds for the second query.
    q.filter["type"] = "app";
    benchmark::DoNotOptimize(w.users->Query(c, kProject, q));
    // The four departments of departmentIDList in w.context; with 25 users each this returns 100
    // links.
    const auto links = w.users->QueryDeptUser(c, kProject, "org", {"o0", "o1", "o2", "o3"});
    json::array ids;
    // Each user has one department link, so the 100 ids hold no duplicates.
    for (const auto& l : links) ids.emplace_back(l.Text("userId"));
    db::QueryOption by_id;
    by_id.filter = {{"id", ids}};
    benchmark::DoNotOptimize(w.users->Query(c, kProject, by_id));
    by_id.filter["type"] = "app";
    benchmark::DoNotOptimize(w.users->Query(c, kProject, by_id));
  }
}
BENCHMARK(BM_SameRoleCascadeStatementsDirect)->UseRealTime();

}  // namespace
