// The department tree walks on SQLite: a user's permitted departments (GetFilterDeptIDs)
// and the expansion the recursion route answers, on trees of 1,000 and 10,000
// departments, beside one recursive common-table expression on the sqlite3 C API. The
// tree is ten roots, each a chain of fan-out 4, so that it is both wide and deep.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/dept/store.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"

namespace {

const std::string kProject = "depttreebench";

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
    client->Save(c, kProject, kind.TableName(), &rows);
    const auto& links = entity::UserDept();
    entity::Row link = links.NewRow();
    link.Set("userId", std::string("u1"));
    link.Set("departmentId", std::string("d0"));
    link.Set("tableId", std::string());
    std::vector<db::Record> link_rows{{std::move(link), &links.Table()}};
    client->Save(c, kProject, links.TableName(), &link_rows);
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

// The user's departments and all below them as one statement.
void BM_PermittedDepartmentsBareCte(benchmark::State& state) {
  Tree& t = TreeOf(static_cast<int>(state.range(0)));
  sqlite3* conn = nullptr;
  sqlite3_open(t.path.c_str(), &conn);
  const char* sql =
      R"(WITH RECURSIVE below(id) AS (SELECT "departmentId" FROM "user_dept" WHERE "userId" = ?)"
      R"( UNION SELECT d."id" FROM "dept" d JOIN below b ON d."parent" = b.id) SELECT id FROM below)";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr);
  size_t found = 0;
  for (auto _ : state) {
    sqlite3_reset(stmt);
    sqlite3_bind_text(stmt, 1, "u1", -1, SQLITE_STATIC);
    std::vector<std::string> ids;
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    found = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  state.counters["ids"] = static_cast<double>(found);
}
BENCHMARK(BM_PermittedDepartmentsBareCte)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
