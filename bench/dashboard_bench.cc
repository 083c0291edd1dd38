// Dashboards through the whole chain (the routes on loopback HTTP, the service's own
// modules, SQLite, real Redis and mosquitto) beside the same statements on the sqlite3 C
// API over the same file: GET "/core/dashboard" (a page of 100 with owner, catalog, site
// with theme, model and favourite flags, for root), GET "/core/dashboardVersion" (100 with
// dashboard and owner, for an ordinary user whose record filters grant the model), and the
// copy of a dashboard whose data holds 2,000 or 4,000 cells (about 1 KiB each) beside one
// bare read and insert of the row. At start it prints the statements of each chain call
// and of pages of 10 and 100 (counted from the SQL log of a second service). Needs Redis and
// mosquitto (CORE_TEST_REDIS, CORE_TEST_MQTT).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/served_chain.h"
#include "core/user/store.h"
#include "lib/cache/login_info.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace {

constexpr const char* kProject = "boardbench";
constexpr int kPage = 100;

const std::set<std::string> kModules = {"路由",     "设置",     "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储",
                                        "部门记录读取", "用户存储", "用户",       "角色",     "部门",     "数据权限",
                                        "画面",     "模型",     "画面版本"};

std::string Escaped(std::string_view text) {
  std::string out;
  for (const unsigned char ch : text) {
    if (std::isalnum(ch)) {
      out.push_back(static_cast<char>(ch));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

std::string Number(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", i);
  return text;
}

// The data text of a dashboard with `cells` cells of about 1 KiB each.
std::string CellsData(int cells) {
  std::string out = R"({"cells":{"root":{})";
  const std::string filler(960, 'x');
  char key[16];
  for (int i = 0; i < cells; ++i) {
    std::snprintf(key, sizeof key, "text_%04x", i);
    out += std::string(",\"") + key + R"(":{"ref":")" + key + R"(","style":")" + filler + "\"}";
  }
  return out + "}}";
}

std::string DashboardList(int limit) {
  return "/core/dashboard?query=" +
         Escaped(R"({"limit":)" + std::to_string(limit) +
                 R"(,"withCount":true,"sort":{"id":1},"filter":{"id":{"$regex":"^d"}},"project":{"name":1,"user.name":1,"catalog.name":1,"site.name":1,"site.theme":1,"table.title":1,"focus":1}})");
}
std::string VersionList(int limit) {
  return "/core/dashboardVersion?query=" +
         Escaped(R"({"limit":)" + std::to_string(limit) +
                 R"(,"withCount":true,"sort":{"id":1},"project":{"versionName":1,"dashboard.name":1,"user.name":1}})");
}

struct Chain : bench_chain::ServedChain {
  Chain(const std::string& name, int64_t log_level) : ServedChain(name, kProject, log_level, kModules) { Seed(); }

  void Save(const entity::Schema& kind, const std::vector<json::object>& docs) {
    client->UpdateTable(ctx::Context(), kProject, kind.TableName(), kind.Table());
    std::vector<db::Record> rows;
    for (const auto& doc : docs) rows.push_back({kind.ToEntity(doc), &kind.Table()});
    client->Save(ctx::Context(), kProject, kind.TableName(), &rows);
  }

  void Seed() {
    // The fixed tables as a registered project has them ("user_role" among them, which the
    // administrator check reads on every call).
    client->CreateTables(ctx::Context(), kProject, user::store::ProjectTables());
    std::vector<json::object> users{{{"id", "root"}, {"name", "root"}}, {{"id", "ann"}, {"name", "ann"}}};
    std::vector<json::object> catalogs, sites, themes, boards, versions, focus;
    for (int i = 0; i < 20; ++i) users.push_back({{"id", "u" + Number(i)}, {"name", "用户" + Number(i)}});
    for (int i = 0; i < 10; ++i) catalogs.push_back({{"id", "c" + Number(i)}, {"name", "目录" + Number(i)}});
    for (int i = 0; i < 5; ++i) {
      themes.push_back({{"id", "t" + Number(i)}, {"name", "主题" + Number(i)}});
      sites.push_back({{"id", "s" + Number(i)}, {"name", "站点" + Number(i)}, {"theme", {{"id", "t" + Number(i)}}}});
    }
    for (int i = 0; i < kPage; ++i) {
      const std::string id = "d" + Number(i);
      boards.push_back({{"id", id},
                        {"name", "画面" + Number(i)},
                        {"user", {{"id", "u" + Number(i % 20)}}},
                        {"catalog", {{"id", "c" + Number(i % 10)}}},
                        {"site", {{"id", "s" + Number(i % 5)}}},
                        {"table", {{"id", "m1"}}}});
      versions.push_back({{"id", "v" + Number(i)},
                          {"versionName", "版本" + Number(i)},
                          {"dashboard", {{"id", id}}},
                          {"user", {{"id", "ann"}}}});
    }
    Save(entity::UserSchema(), users);
    Save(entity::CatalogSchema(), catalogs);
    Save(entity::ThemeSchema(), themes);
    Save(entity::SiteSchema(), sites);
    Save(entity::TableSchema(), {{{"id", "m1"}, {"title", "泵"}}});
    Save(entity::DashboardSchema(), boards);
    Save(entity::DashboardDraftSchema(), versions);
    const auto& f = entity::DashboardStatusFocus();
    client->UpdateTable(ctx::Context(), kProject, f.TableName(), f.Table());
    std::vector<db::Record> rows;
    for (int i = 0; i < kPage; i += 2) {
      entity::Row row = f.NewRow();
      row.Set("dashboardId", "d" + Number(i));
      row.Set("userId", std::string("root"));
      row.Set("focus", true);
      rows.push_back({std::move(row), &f.Table()});
    }
    client->Create(ctx::Context(), kProject, f.TableName(), &rows);
    for (const int cells : {2000, 4000}) {
      const std::string data = CellsData(cells);
      Save(entity::DashboardSchema(), {{{"id", "big" + std::to_string(cells)}, {"name", "大画面"}, {"data", data}}});
    }
    // ann's record filters grant every record of m1, so she sees the versions of its dashboards.
    cache::SetLogin(ctx::Context(), *redis, kProject, "ann",
                    json::object{{"nodeInUser", json::array{json::object{{"tableId", "m1"}, {"all", true}}}}});
  }


  std::string Dashboards(int limit = kPage) { return Call("GET", DashboardList(limit), "root"); }
  std::string Versions(int limit = kPage) { return Call("GET", VersionList(limit), "ann"); }
  std::string Copy(int cells) {
    return Call("POST", "/core/dashboard/big" + std::to_string(cells), "root", R"({"name":"复制)" + std::to_string(++copies) + "\"}");
  }
  int copies = 0;
};

void PrintStatements() {
  Chain chain("dashboard-bench-count", 4);
  // Warms the tables, and shows that the pages are whole.
  std::string e = chain.Dashboards();
  const auto size_of = [&] {
    const json::value v = json::Parse(chain.last.empty() ? "[]" : chain.last);
    return v.is_array() ? v.as_array().size() : 0;
  };
  const size_t dashboards = size_of();
  e += chain.Versions();
  const size_t versions = size_of();
  e += chain.Copy(2000);
  std::fprintf(stderr, "pages: %zu dashboards, %zu versions\n", dashboards, versions);
  std::fprintf(stderr, "statements: dashboard page of 10 %d, of 100 %d; ", bench_chain::Statements([&] { e += chain.Dashboards(10); }),
               bench_chain::Statements([&] { e += chain.Dashboards(); }));
  std::fprintf(stderr, "version page of 10 %d, of 100 %d; ", bench_chain::Statements([&] { e += chain.Versions(10); }),
               bench_chain::Statements([&] { e += chain.Versions(); }));
  std::fprintf(stderr, "copy %d\n", bench_chain::Statements([&] { e += chain.Copy(2000); }));
  if (!e.empty()) std::fprintf(stderr, "failed: %s\n", e.c_str());
}

Chain& Shared() {
  static Chain chain("dashboard-bench", 1);
  return chain;
}


// The bare side: the same file, opened read-write beside the service's connections.
struct Bare {
  sqlite3* db = nullptr;
  // Waits for a lock as the service's connections do (its log writer may hold one).
  explicit Bare(const std::string& path) {
    sqlite3_open(path.c_str(), &db);
    sqlite3_busy_timeout(db, 10000);
  }
  ~Bare() { sqlite3_close(db); }
  // Runs the statement with text parameters, reading every column of every row.
  int Rows(const std::string& sql, const std::vector<std::string>& params = {}) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
    for (size_t i = 0; i < params.size(); ++i) sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
      ++n;
    }
    sqlite3_finalize(st);
    return n;
  }
  // The ids of column `col` of the page as an IN list.
  static std::string InList(const std::vector<std::string>& ids) {
    std::string out = "(";
    for (size_t i = 0; i < ids.size(); ++i) out += (i ? ",'" : "'") + ids[i] + "'";
    return out + ")";
  }
  // Every column of every row, as texts: out[column][row].
  std::vector<std::vector<std::string>> Columns(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    out.resize(static_cast<size_t>(sqlite3_column_count(st)));
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (size_t c = 0; c < out.size(); ++c) {
        const unsigned char* t = sqlite3_column_text(st, static_cast<int>(c));
        out[c].emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(st);
    return out;
  }
};

std::string DbPath() { return Shared().DbPath(); }


// Runs a bare page as the benchmark's iterations, its instructions counted under callgrind;
// a statement the engine refuses ends the benchmark with its error.
void RunBarePage(benchmark::State& state, const char* name, const std::function<void()>& page) {
  try {
    bench_chain::CountUnderCallgrind(name, page);
    const double cpu = bench_chain::ProcessCpuMs();
    for (auto _ : state) page();
    bench_chain::CountProcessCpu(state, cpu);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_DashboardPageThroughTheChain(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Shared();  // built before the timing starts
  bench_chain::CountUnderCallgrind("dashboards", [] { Shared().Dashboards(); });
  const double cpu = bench_chain::ProcessCpuMs();
  for (auto _ : state) {
    if (std::string e = Shared().Dashboards(); !e.empty()) return state.SkipWithError(e.c_str());
  }
  bench_chain::CountProcessCpu(state, cpu);
}
BENCHMARK(BM_DashboardPageThroughTheChain)->Unit(benchmark::kMillisecond);

void BM_DashboardPageBare(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Shared();
  Bare bare(DbPath());
  const auto page_of_dashboards = [&] {
    const std::string page =
        "SELECT id, name, user, catalog, site, \"table\", tableData FROM dashboard WHERE id LIKE 'd%' ORDER BY id LIMIT 100";
    const auto rows = bare.Columns(page);
    const auto &ids = rows[0], &users = rows[2], &catalogs = rows[3], &sites = rows[4];
    bare.Rows("SELECT count(*) FROM dashboard WHERE id LIKE 'd%'");
    bare.Rows("SELECT id, name FROM user WHERE id IN " + Bare::InList(users));
    bare.Rows("SELECT id, name FROM catalog WHERE id IN " + Bare::InList(catalogs));
    const auto themes = bare.Columns("SELECT id, name, theme FROM site WHERE id IN " + Bare::InList(sites))[2];
    bare.Rows("SELECT id, name FROM theme WHERE id IN " + Bare::InList(themes));
    bare.Rows("SELECT id, title FROM \"table\" WHERE id IN ('m1')");
    bare.Rows("SELECT dashboardId, focus FROM dashboard_focus WHERE userId = 'root' AND dashboardId IN " + Bare::InList(ids));
  };
  RunBarePage(state, "dashboards bare", page_of_dashboards);
}
BENCHMARK(BM_DashboardPageBare)->Unit(benchmark::kMillisecond);

void BM_VersionPageThroughTheChain(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Shared();  // built before the timing starts
  bench_chain::CountUnderCallgrind("versions", [] { Shared().Versions(); });
  const double cpu = bench_chain::ProcessCpuMs();
  for (auto _ : state) {
    if (std::string e = Shared().Versions(); !e.empty()) return state.SkipWithError(e.c_str());
  }
  bench_chain::CountProcessCpu(state, cpu);
}
BENCHMARK(BM_VersionPageThroughTheChain)->Unit(benchmark::kMillisecond);

void BM_VersionPageBare(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Shared();
  Bare bare(DbPath());
  const auto page_of_versions = [&] {
    // the caller's rights first, as the chain reads them: no administrator, so his grants apply
    bare.Rows("SELECT isSuper FROM user WHERE id = 'ann'");
    bare.Rows("SELECT roleId FROM user_role WHERE userId = 'ann'");
    const auto permitted = bare.Columns("SELECT id FROM dashboard WHERE \"table\" IN ('m1')")[0];
    const std::string where = " FROM dashboard_draft WHERE dashboard IN " + Bare::InList(permitted);
    const std::string page = "SELECT id, versionName, dashboard, user" + where + " ORDER BY id LIMIT 100";
    const auto rows = bare.Columns(page);
    const auto &boards = rows[2], &users = rows[3];
    bare.Rows("SELECT count(*)" + where);
    bare.Rows("SELECT id, name FROM dashboard WHERE id IN " + Bare::InList(boards));
    bare.Rows("SELECT id, name FROM user WHERE id IN " + Bare::InList(users));
  };
  RunBarePage(state, "versions bare", page_of_versions);
}
BENCHMARK(BM_VersionPageBare)->Unit(benchmark::kMillisecond);

void BM_CopyThroughTheChain(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  const int cells = static_cast<int>(state.range(0));
  Shared();
  for (auto _ : state) {
    if (std::string e = Shared().Copy(cells); !e.empty()) return state.SkipWithError(e.c_str());
  }
}
BENCHMARK(BM_CopyThroughTheChain)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_CopyBare(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  Shared();
  Bare bare(DbPath());
  const std::string source = "big" + std::to_string(state.range(0));
  static int next = 0;
  for (auto _ : state) {
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(bare.db, "SELECT name, data FROM dashboard WHERE id = ?", -1, &read, nullptr);
    sqlite3_bind_text(read, 1, source.c_str(), -1, SQLITE_TRANSIENT);
    std::string name, data;
    if (sqlite3_step(read) == SQLITE_ROW) {
      name = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
      data = reinterpret_cast<const char*>(sqlite3_column_text(read, 1));
    }
    sqlite3_finalize(read);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(bare.db, "INSERT INTO dashboard (id, name, data, createTime) VALUES (?, ?, ?, datetime('now'))", -1, &insert, nullptr);
    const std::string id = "bare" + std::to_string(++next);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, (name + id).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, data.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(bare.db));
    sqlite3_finalize(insert);
  }
}
BENCHMARK(BM_CopyBare)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("CORE_SOURCE_DIR", CORE_SOURCE_DIR, 0);
  if (std::getenv("CORE_TEST_REDIS") && std::getenv("CORE_TEST_MQTT")) PrintStatements();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
