// The department tree walks on SQLite: a user's permitted departments (GetFilterDeptIDs)
// and the expansion the recursion route answers, on trees of 1,000 and 10,000
// departments, beside one recursive common-table expression on the sqlite3 C API; and
// POST "/core/department/recursion" through the whole chain (loopback HTTP, token check,
// handler, logic, store) beside a bare Beast handler answering the same ids from that one
// statement (needs Redis and mosquitto: CORE_TEST_REDIS, CORE_TEST_MQTT). The tree is ten
// roots, each a chain of fan-out 4, so that it is both wide and deep.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_beast.h"
#include "bench/served_chain.h"
#include "core/dept/store.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/sqlite_files.h"
#include "lib/entity/kinds.h"

namespace {

const std::string kProject = "depttreebench";

// The tree, and user "u1" in its first root.
void Fill(db::Client& client, int size) {
  ctx::Context c;
  const auto& kind = entity::DeptSchemaNoStruct();
  std::vector<db::Record> rows;
  for (int i = 0; i < size; ++i) {
    entity::Row r = kind.NewRow();
    r.Set("id", "d" + std::to_string(i));
    r.Set("name", "n" + std::to_string(i));
    r.Set("parent", i < 10 ? std::string() : "d" + std::to_string((i - 10) / 4));
    rows.push_back({std::move(r), &kind.Table()});
  }
  client.Save(c, kProject, kind.TableName(), &rows);
  const auto& links = entity::UserDept();
  entity::Row link = links.NewRow();
  link.Set("userId", std::string("u1"));
  link.Set("departmentId", std::string("d0"));
  link.Set("tableId", std::string());
  std::vector<db::Record> link_rows{{std::move(link), &links.Table()}};
  client.Save(c, kProject, links.TableName(), &link_rows);
}

struct Tree {
  std::string dir;
  std::string path;
  std::shared_ptr<db::Client> client;
  std::shared_ptr<dept::store::Store> store;

  explicit Tree(int size) {
    dir = (std::filesystem::temp_directory_path() / ("dept-tree-bench-" + std::to_string(size))).string();
    path = dir + "/core.db";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = path;
    s.max_open_conns = 2;
    s.max_idle_conns = 2;
    s.log_level = 1;
    client = db::NewClient(s);
    store = dept::store::NewStore(client, nullptr);
    Fill(*client, size);
  }
  ~Tree() {
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

Tree& TreeOf(int size) {
  static std::map<int, std::unique_ptr<Tree>> trees;
  auto& t = trees[size];
  if (!t) t = std::make_unique<Tree>(size);
  return *t;
}

void BM_PermittedDepartmentsThroughStore(benchmark::State& state) {
  Tree& t = TreeOf(static_cast<int>(state.range(0)));
  ctx::Context c;
  size_t found = 0;
  for (auto _ : state) {
    found = t.store->GetFilterDeptIDs(c, kProject, "u1").size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["ids"] = static_cast<double>(found);
}
BENCHMARK(BM_PermittedDepartmentsThroughStore)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ExpandThroughStore(benchmark::State& state) {
  Tree& t = TreeOf(static_cast<int>(state.range(0)));
  ctx::Context c;
  size_t found = 0;
  for (auto _ : state) {
    found = t.store->Expand(c, kProject, {"d0", "d1"}).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["ids"] = static_cast<double>(found);
}
BENCHMARK(BM_ExpandThroughStore)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The expansion of the first two roots as one statement.
constexpr const char* kExpandCte =
    R"(WITH RECURSIVE below(id) AS (VALUES ('d0'), ('d1'))"
    R"( UNION SELECT d."id" FROM "dept" d JOIN below b ON d."parent" = b.id) SELECT id FROM below)";

std::vector<std::string> Ids(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  std::vector<std::string> ids;
  while (sqlite3_step(stmt) == SQLITE_ROW) ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  return ids;
}

// One statement prepared once, run each iteration with the given text bound (if any).
void BareCte(benchmark::State& state, const char* sql, const char* bound) {
  Tree& t = TreeOf(static_cast<int>(state.range(0)));
  sqlite3* conn = nullptr;
  sqlite3_open(db::SqliteProjectFile(t.path, kProject).c_str(), &conn);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr);
  if (bound) sqlite3_bind_text(stmt, 1, bound, -1, SQLITE_STATIC);
  size_t found = 0;
  for (auto _ : state) {
    std::vector<std::string> ids = Ids(stmt);
    found = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  state.counters["ids"] = static_cast<double>(found);
}

void BM_ExpandBareCte(benchmark::State& state) { BareCte(state, kExpandCte, nullptr); }
BENCHMARK(BM_ExpandBareCte)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The user's departments and all below them as one statement.
void BM_PermittedDepartmentsBareCte(benchmark::State& state) {
  BareCte(state,
          R"(WITH RECURSIVE below(id) AS (SELECT "departmentId" FROM "user_dept" WHERE "userId" = ?)"
          R"( UNION SELECT d."id" FROM "dept" d JOIN below b ON d."parent" = b.id) SELECT id FROM below)",
          "u1");
}
BENCHMARK(BM_PermittedDepartmentsBareCte)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The recursion route over a tree in a served chain, and the bare handler over its file.
struct ServedTree {
  bench_chain::ServedChain chain;
  sqlite3* conn = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::unique_ptr<bench_beast::BareServer> bare;

  explicit ServedTree(int size)
      : chain("dept-tree-bench-chain-" + std::to_string(size), kProject, 1,
              {"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储", "部门记录读取", "用户存储",
               "角色", "部门", "数据权限"}) {
    Fill(*chain.client, size);
    sqlite3_open(chain.DbPath().c_str(), &conn);
    sqlite3_prepare_v2(conn, kExpandCte, -1, &stmt, nullptr);
    bare = std::make_unique<bench_beast::BareServer>([this](const std::string&, const std::string&) {
      json::array ids;
      for (auto& id : Ids(stmt)) ids.emplace_back(id);
      return bench_beast::Answer{json::Marshal(json::object{{"data", std::move(ids)}})};
    });
  }
  ~ServedTree() {
    bare.reset();
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
  }
};

void BM_RecursionRouteServiceOverBare(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  ServedTree t(static_cast<int>(state.range(0)));
  const std::string path = "/core/department/recursion";
  const std::string body = R"(["d0","d1"])";
  bench_beast::Client service("POST", t.chain.served->http->Url(path),
                              {"x-request-project: " + kProject,
                               "Authorization: Bearer " + t.chain.served->TokenOf(kProject, "u1")},
                              body);
  bench_beast::Client bare("POST", t.bare->Url(path), {}, body);
  if (!service.Call(state) || !bare.Call(state)) return;
  const size_t ids = json::Parse(service.last().body).at("data").as_array().size();
  if (ids != json::Parse(bare.last().body).at("data").as_array().size()) {
    state.SkipWithError("the two answers differ");
    return;
  }
  bench_beast::Alternate(state, service, bare, 10, 10);
  state.counters["ids"] = double(ids);
}
BENCHMARK(BM_RecursionRouteServiceOverBare)->Arg(1000)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
