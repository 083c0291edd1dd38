// The log on SQLite with 10,000 entries: a page of 50 with its users, models, records and
// departments through the log's logic (as GET "/core/log" runs it for the root user), with
// the statements it runs, beside the same eight statements on the sqlite3 C API; and the
// workbook export of every entry (10,000 and 100,000), beside the same page reads with
// libxlsxwriter writing the same cells, and the PDF export, each with its file size and
// peak resident set above the one before it.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_sqlite.h"
#include "bench/sql_statements.h"
#include "core/permission/context/login_cache.h"
#include "core/permission/logic.h"
#include "core/permission/table_doubles.h"
#include "core/role/logic_impl.h"
#include "core/role/store.h"
#include "core/setting/logic.h"
#include "lib/cache/login_info.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "core/dashboard/reads.h"
#include "core/model/reads.h"
#include "core/oplog/entries/logic_impl.h"
#include "core/oplog/entries/query_store.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"

namespace {

constexpr int kEntries = 10000;  // of the list page's log
const std::string kProject = "logbench";

entity::TableDesc Records() {
  entity::TableDesc d;
  d.name = "site";
  for (const char* name : {"id", "name", "dept"}) {
    entity::Column col;
    col.name = name;
    col.type = entity::ColumnType::kText;
    col.primary_key = std::string_view(name) == "id";
    if (col.primary_key) col.size = 64;
    d.columns.push_back(col);
  }
  return d;
}

// The log's logic over `client`, as the log's module builds it; with `redis`, for readers
// other than the root user too (the administrator check, the data filters and login
// contexts in Redis).
std::unique_ptr<oplog::logic::LogEntries> EntriesOver(std::shared_ptr<db::Client> client, const std::string& dir,
                                                      std::shared_ptr<redisdb::Client> redis = nullptr) {
  static const std::string font = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
  oplog::store::QueryDeps q;
  q.db = client;
  q.users = user::store::NewReads(client);
  q.dashboards = dashboard::store::NewReads(client);
  q.models = model::store::NewReads(client);
  oplog::logic::EntriesDeps d;
  d.db = client;
  d.log = oplog::logic::NewLog(client);
  d.root_user = "root";
  d.models = q.models;
  d.query = std::make_shared<oplog::store::LogQuery>(std::move(q));
  d.temp_dir = dir;
  d.font_file = font;
  d.export_cap = 1000000;  // the exports' own entries join the selection run by run
  if (redis) {
    role::logic::Deps roles;
    roles.store = role::store::NewStore(client, redis);
    roles.root_user = "root";
    d.roles = std::make_shared<role::logic::Roles>(std::move(roles));
    permission::logic::Deps p;
    p.db = client;
    p.users = std::make_shared<permission::testing::TableUsers>(client);
    p.models = std::make_shared<permission::testing::TableModels>(client);
    p.records = std::make_shared<permission::testing::TableRecords>(client);
    p.dashboards = std::make_shared<permission::testing::TableDashboards>(client);
    p.settings = setting::logic::NewSetting(client);
    p.login_cache = permission::store::NewRedisLoginCache(redis);
    p.root_user = "root";
    d.permissions = std::make_shared<permission::logic::TableData>(std::move(p));
  }
  return std::make_unique<oplog::logic::LogEntries>(std::move(d));
}

struct Fixture {
  int size;
  std::string dir;
  std::string path;
  std::shared_ptr<db::Client> client;
  std::unique_ptr<oplog::logic::LogEntries> entries;

  explicit Fixture(int entries_in_log)
      : size(entries_in_log),
        dir((std::filesystem::temp_directory_path() / ("log-bench-" + std::to_string(size))).string()),
        path(dir + "/core.db") {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    client = bench_sql::Client(path);
    entries = EntriesOver(client, dir);

    ctx::Context c;
    const auto save = [&](const entity::Schema& kind, std::vector<json::object> docs) {
      std::vector<db::Record> rows;
      for (auto& doc : docs) rows.push_back({kind.ToEntity(doc), &kind.Table()});
      client->Save(c, kProject, kind.TableName(), &rows);
    };
    std::vector<json::object> users, depts, logs;
    for (int i = 0; i < 20; ++i) {
      users.push_back({{"id", "u" + std::to_string(i)}, {"name", "用户" + std::to_string(i)}});
      depts.push_back({{"id", "d" + std::to_string(i)}, {"name", "部门" + std::to_string(i)}});
    }
    users.push_back({{"id", "bob"}, {"name", "受限读者"}});  // the restricted reader, without roles
    save(entity::UserSchema(), users);
    client->UpdateTable(c, kProject, entity::UserRole().TableName(), entity::UserRole().Table());
    client->UpdateTable(c, kProject, entity::DashboardSchema().TableName(), entity::DashboardSchema().Table());
    // Each user in one department, as the users of a page are read with theirs.
    const auto& user_dept = entity::UserDept();
    client->UpdateTable(c, kProject, user_dept.TableName(), user_dept.Table());
    std::vector<db::Record> links;
    for (int i = 0; i < 20; ++i) {
      entity::Row link;
      link.Set("id", i + 1);
      link.Set("userId", "u" + std::to_string(i));
      link.Set("departmentId", "d" + std::to_string(i));
      link.Set("tableId", "");
      links.push_back({std::move(link), &user_dept.Table()});
    }
    client->Save(c, kProject, user_dept.TableName(), &links);
    save(entity::DeptSchemaNoStruct(), depts);
    save(entity::TableSchema(), {json::Parse(R"({"id":"site","title":"站点","schema":{"properties":{
        "dept":{"type":"array","relateTo":"Department"}}}})").as_object()});
    static const entity::TableDesc records = Records();
    std::vector<db::Record> rows;
    for (int i = 0; i < 200; ++i) {
      entity::Row r;
      r.Set("id", "r" + std::to_string(i));
      r.Set("name", "记录" + std::to_string(i));
      r.Set("dept", R"([")" + ("d" + std::to_string(i % 20)) + R"("])");
      rows.push_back({std::move(r), &records});
    }
    client->Save(c, kProject, "site", &rows);
    for (int done = 0; done < size; done += 1000) {
      logs.clear();
      for (int i = done; i < done + 1000; ++i) {
        logs.push_back(json::Parse(R"({"type":"表记录修改","remoteAddr":"10.0.0.1","diff":"<p>名称由<b>甲</b>改为乙</p>",
            "time":"2024-03-05T14:07:09+08:00","table":{"id":"site"}})").as_object());
        logs.back()["id"] = "e" + std::to_string(100000 + i);
        logs.back()["user"] = {{"id", "u" + std::to_string(i % 20)}};
        logs.back()["tableData"] = {{"id", "r" + std::to_string(i % 200)}};
        logs.back()["data"] = {{"name", "记录" + std::to_string(i % 200)}};
      }
      save(entity::LogSchema(), logs);
    }
  }
  ~Fixture() {
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

Fixture& Shared(int size = kEntries) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[size];
  if (!f) f = std::make_unique<Fixture>(size);
  return *f;
}

// The peak resident set of the process, in MiB, since the last reset.
double PeakRssMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
double RssMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
// The peak then starts again from the current resident set.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

const char* kPage = R"({"limit":50,"sort":{"id":1},"withCount":true,"project":{"time":1,"type":1,"remoteAddr":1,
    "diff":1,"data":1,"user.name":1,"table.schema":1,"tableData.name":1,"department.name":1}})";

oplog::logic::LogList PageOf(const oplog::logic::LogEntries& entries, const std::string& reader = "root") {
  ctx::Context c;
  db::QueryOption q = db::QueryOption::FromJson(json::Parse(kPage));
  return entries.Query(c, kProject, reader, &q);
}

void BM_LogPageThroughLogic(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    oplog::logic::LogList list = PageOf(*f.entries);
    if (list.entries.size() != 50 || !list.entries[0].contains("department")) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(list);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The statements of one page, from a client that logs them.
  auto logged = bench_sql::Client(f.path, 4);
  auto entries = EntriesOver(logged, f.dir);
  PageOf(*entries);
  const std::vector<std::string> statements = bench_sql::Statements([&] { PageOf(*entries); });
  if (std::getenv("LOG_BENCH_SQL")) {
    for (const auto& s : statements) std::fprintf(stderr, "%s\n", s.c_str());
  }
  state.counters["statements"] = static_cast<double>(statements.size());
  logged->Close();
}
BENCHMARK(BM_LogPageThroughLogic)->Unit(benchmark::kMillisecond);

// A restricted reader: "bob" holds no role; his login context (in the Redis of
// CORE_TEST_REDIS) lets him see the entries of records r0 to r99 and those that need the
// table permission "site.view".
struct Restricted {
  std::shared_ptr<redisdb::Client> redis;
  std::unique_ptr<oplog::logic::LogEntries> entries;

  bool Open(benchmark::State& state, Fixture& f, std::shared_ptr<db::Client> client) {
    const char* addr = std::getenv("CORE_TEST_REDIS");
    if (addr == nullptr || *addr == '\0') {
      state.SkipWithError("CORE_TEST_REDIS is not set");
      return false;
    }
    settings::Redis r;
    r.addrs = {addr};
    redis = redisdb::NewClient(r);
    json::array records;
    for (int i = 0; i < 100; ++i) records.emplace_back("r" + std::to_string(i));
    cache::SetLogin(ctx::Context(), *redis, kProject, "bob",
                    json::object{{"id", "bob"},
                                 {"nodeInUser", json::array{json::object{{"tableId", "site"}, {"data", records}, {"all", false}}}},
                                 {"tableFilterPermission", json::array{"site.view"}}});
    entries = EntriesOver(std::move(client), f.dir, redis);
    return true;
  }
  ~Restricted() {
    if (redis) redis->Del({kProject + ":loginInfo"});
  }
};

void BM_RestrictedLogPageThroughLogic(benchmark::State& state) {
  Fixture& f = Shared();
  Restricted r;
  if (!r.Open(state, f, f.client)) return;
  for (auto _ : state) {
    oplog::logic::LogList list = PageOf(*r.entries, "bob");
    if (list.entries.size() != 50) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(list);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  Restricted logged;
  auto client = bench_sql::Client(f.path, 4);
  logged.Open(state, f, client);
  PageOf(*logged.entries, "bob");
  const std::vector<std::string> statements = bench_sql::Statements([&] { PageOf(*logged.entries, "bob"); });
  if (std::getenv("LOG_BENCH_SQL")) {
    for (const auto& s : statements) std::fprintf(stderr, "%s\n", s.c_str());
  }
  state.counters["statements"] = static_cast<double>(statements.size());
  client->Close();
}
BENCHMARK(BM_RestrictedLogPageThroughLogic)->Unit(benchmark::kMillisecond);

// The statements one page needs: the page, its count, its users with their department
// links and departments, its model, its records and their departments.
struct BareStatements : bench_sql::BareSqlite {
  using BareSqlite::BareSqlite;
  // A page of entries as documents, from `offset`: with every relation (the list page),
  // with its users only (the export), or bare.
  enum class With { kAll, kUsers, kNothing };
  // `where` and `binds`: a restriction of the entries read and counted.
  json::array Page(int limit, int offset, With with, const std::string& where = "",
                   const std::vector<std::string>& binds = {}) {
    const bool with_relations = with == With::kAll;
    const bool with_users = with != With::kNothing;
    auto page = Rows(R"(SELECT "id","time","type","remoteAddr","diff","data","user","table","tableData" FROM "log")" +
                         where + R"( ORDER BY "id" LIMIT )" + std::to_string(limit) + " OFFSET " + std::to_string(offset),
                     binds);
    json::array docs;
    std::vector<std::string> users, records;
    for (const auto& r : page) {
      users.push_back(r[6]);
      records.push_back(r[8]);
    }
    std::map<std::string, std::string> user_names, user_depts, user_dept_names, record_names, record_depts, dept_names;
    if (with_relations) Rows(R"(SELECT count(*) FROM "log")" + where, binds);
    if (with_users) {
      for (const auto& u : Rows(R"(SELECT "id","name" FROM "user" WHERE "id" IN )" + In(users.size()), users)) user_names[u[0]] = u[1];
      // The users' departments: their links, then the departments' names.
      std::vector<std::string> linked;
      for (const auto& l : Rows(R"(SELECT * FROM "user_dept" WHERE "userId" IN )" + In(users.size()), users)) {
        user_depts[l[1]] = l[2];
        linked.push_back(l[2]);
      }
      for (const auto& d : Rows(R"(SELECT "id","name" FROM "dept" WHERE "id" IN )" + In(linked.size()), linked)) {
        user_dept_names[d[0]] = d[1];
      }
    }
    if (with_relations) {
      Rows(R"(SELECT "id","title","schema" FROM "table" WHERE "id" IN (?))", {"site"});
      std::vector<std::string> depts;
      for (const auto& r : Rows(R"(SELECT "id","name","dept" FROM "site" WHERE "id" IN )" + In(records.size()), records)) {
        record_names[r[0]] = r[1];
        const json::value list = json::Parse(r[2]);
        record_depts[r[0]] = std::string(list.at(0).as_string());
        depts.push_back(record_depts[r[0]]);
      }
      for (const auto& d : Rows(R"(SELECT "id","name" FROM "dept" WHERE "id" IN )" + In(depts.size()), depts)) dept_names[d[0]] = d[1];
    }
    for (const auto& r : page) {
      json::object d{{"id", r[0]}, {"time", r[1]}, {"type", r[2]}, {"remoteAddr", r[3]}, {"diff", r[4]},
                     {"data", r[5].empty() ? json::value() : json::Parse(r[5])}};
      d["user"] = {{"id", r[6]}, {"name", user_names[r[6]]}};
      if (with_users) {
        const std::string& dept = user_depts[r[6]];
        d["user"].as_object()["department"] = json::array{json::object{{"id", dept}, {"name", user_dept_names[dept]}}};
      }
      d["table"] = {{"id", r[7]}};
      d["tableData"] = {{"id", r[8]}, {"name", record_names[r[8]]}};
      d["department"] = json::array{json::object{{"id", record_depts[r[8]]}, {"name", dept_names[record_depts[r[8]]]}}};
      docs.push_back(std::move(d));
    }
    return docs;
  }
};

void BM_LogPageBare(benchmark::State& state) {
  Fixture& f = Shared();
  BareStatements bare(f.path);
  for (auto _ : state) {
    json::array docs = bare.Page(50, 0, BareStatements::With::kAll);
    if (docs.size() != 50) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(docs);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogPageBare)->Unit(benchmark::kMillisecond);

// The restricted reader's thirteen statements: his row and roles (the administrator check),
// his row, roles and departments (his login context), then the page under his restriction.
void BM_RestrictedLogPageBare(benchmark::State& state) {
  Fixture& f = Shared();
  BareStatements bare(f.path);
  std::vector<std::string> binds = {"site"};
  std::string records;
  for (int i = 0; i < 100; ++i) {
    binds.push_back("r" + std::to_string(i));
    records += i ? ",?" : "?";
  }
  for (const char* more : {"site.view", ""}) binds.emplace_back(more);
  const std::string where = R"( WHERE ((("table" = ? AND "tableData" in ()" + records +
                            R"()) OR "needPermission" in (?) OR "tableData" = ? OR "tableData" IS NULL)))";
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      bare.Rows(R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {"bob"});
      bare.Rows(R"(SELECT * FROM "user_role" WHERE "userId" in (?) ORDER BY "id" asc)", {"bob"});
    }
    bare.Rows(R"(SELECT * FROM "user_dept" WHERE "userId" in (?))", {"bob"});
    json::array docs = bare.Page(50, 0, BareStatements::With::kAll, where, binds);
    if (docs.size() != 50) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(docs);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RestrictedLogPageBare)->Unit(benchmark::kMillisecond);

// The export of every entry through the logic as a workbook or a PDF, with the file's size
// and the peak resident set above the one before the export.
void ExportThroughLogic(benchmark::State& state, const char* type) {
  Fixture& f = Shared(static_cast<int>(state.range(0)));
  ctx::Context c;
  const json::value option =
      json::Parse(R"({"project":{"time":1,"type":1,"remoteAddr":1,"diff":1,"data":1,"user.name":1}})");
  size_t bytes = 0;
  double above_idle = 0;
  for (auto _ : state) {
    const double idle = RssMiB();
    ResetPeakRss();
    oplog::logic::ExportFile file = f.entries->Export(c, kProject, "", "root", type, db::QueryOption::FromJson(option));
    above_idle = std::max(above_idle, PeakRssMiB() - idle);
    bytes = static_cast<size_t>(std::filesystem::file_size(file.file->path()));
    benchmark::DoNotOptimize(file);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peak_MiB_above_idle"] = above_idle;
}
void BM_ExportWorkbookThroughLogic(benchmark::State& state) { ExportThroughLogic(state, "excel"); }
BENCHMARK(BM_ExportWorkbookThroughLogic)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_ExportPdfThroughLogic(benchmark::State& state) { ExportThroughLogic(state, "pdf"); }
BENCHMARK(BM_ExportPdfThroughLogic)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExportWorkbookBare(benchmark::State& state) {
  Fixture& f = Shared(static_cast<int>(state.range(0)));
  BareStatements bare(f.path);
  const std::string out = f.dir + "/bare.xlsx";
  for (auto _ : state) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(out.c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
    const char* titles[] = {"操作时间", "操作人", "操作类型", "操作IP", "内容", "操作对象", "操作内容"};
    for (int col = 0; col < 7; ++col) worksheet_write_string(ws, 0, col, titles[col], nullptr);
    unsigned row = 1;
    for (int offset = 0; offset < f.size; offset += 500) {
      for (const auto& d : bare.Page(500, offset, BareStatements::With::kUsers)) {
        const auto& e = d.as_object();
        const std::string time(e.at("time").as_string());
        if (!e.at("data").is_object()) continue;  // the export's own entries
        const std::string name(e.at("data").at("name").as_string());
        const std::string user(e.at("user").at("name").as_string());
        const std::string cells[] = {time.substr(0, 10) + " " + time.substr(11, 8), user, std::string(e.at("type").as_string()),
                                     std::string(e.at("remoteAddr").as_string()), name, name, "名称由甲改为乙"};
        for (int col = 0; col < 7; ++col) worksheet_write_string(ws, row, col, cells[col].c_str(), nullptr);
        ++row;
      }
    }
    workbook_close(wb);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
}
BENCHMARK(BM_ExportWorkbookBare)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
