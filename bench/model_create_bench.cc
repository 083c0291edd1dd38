// A model create end to end through the model logic (checks, completion, the three
// migrations and the row with its relations in one transaction; no broker and no log)
// beside the DDL statements and the insert it runs, made directly through the SQL client
// with layouts built once: once as the create ran before, each migration a commit of its
// own and the row a fourth, and once in one transaction. Each iteration makes a new model.
// Arg 0 runs on SQLite, arg 1 on PostgreSQL (CORE_TEST_POSTGRES, a fresh schema per run).
// The "commits" counter is the write transactions committed per create: counted by a
// commit hook on every SQLite connection of the process, on PostgreSQL by the transaction
// ids the server handed out.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/sql_statements.h"
#include "core/model/logic_impl.h"
#include "core/model/store/layout.h"
#include "core/model/store/layout_cache.h"
#include "core/model/store/store.h"
#include "core/model/store/store_relations.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/json/json.h"

namespace {

constexpr int kModels = 300;

const char* kDefinition = R"({"title":"泵","function":["device"],"schema":{"properties":{
    "name":{"type":"string","config":"文本"},"status":{"type":"number","config":"数字"},
    "score":{"type":"number","dbType":"Double"},"enabled":{"type":"boolean"},
    "installed":{"type":"string","format":"datetime","config":"时间"},"note":{"type":"string","config":"文本"},
    "site":{"type":"object","relate":{"id":"sites"}},"tags":{"type":"array"}},
    "form":["name","status","score","enabled","installed","note","site","tags"]}})";

// Write transactions committed on the SQLite connections of this process.
std::atomic<int64_t> sqlite_commits{0};

int CountCommit(void*) {
  sqlite_commits.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int HookCommits(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, CountCommit, nullptr);
  return SQLITE_OK;
}

// Every connection opened after this (the client's own) counts its commits.
const bool hooked = [] {
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(HookCommits));
  return true;
}();

// The transaction ids a PostgreSQL server handed out: one per write transaction.
class PgTransactionIds {
 public:
  explicit PgTransactionIds(const char* conninfo) : conn_(PQconnectdb(conninfo)) {
    Exec("SET client_min_messages TO warning");  // no notice per table the schema's drop takes
  }
  ~PgTransactionIds() { PQfinish(conn_); }
  int64_t Next() {
    PGresult* r = PQexec(conn_, "SELECT txid_current()");
    const int64_t id = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : 0;
    PQclear(r);
    return id;
  }
  void Exec(const std::string& sql) { PQclear(PQexec(conn_, sql.c_str())); }

 private:
  PGconn* conn_;
};

struct Fixture {
  bool postgres;
  std::string dir = (std::filesystem::temp_directory_path() / "model-create-bench").string();
  std::string project = "p";
  std::shared_ptr<db::Client> client;
  std::shared_ptr<model::store::TableSchema> store;
  std::unique_ptr<PgTransactionIds> ids;
  int64_t first = 0;

  // `log_level` 4 logs every statement (bench_sql::Statements counts them).
  explicit Fixture(benchmark::State& state, int64_t log_level = 1) : postgres(state.range(0) == 1) {
    settings::Gorm s;
    s.max_open_conns = 2;
    s.max_idle_conns = 2;
    s.log_level = log_level;
    if (postgres) {
      const char* addr = std::getenv("CORE_TEST_POSTGRES");
      if (addr == nullptr) {
        state.SkipWithError("needs CORE_TEST_POSTGRES");
        return;
      }
      s.db_type = "postgres";
      s.postgres = db::testing::PostgresSettings(addr);
      project = "model_create_" + std::to_string(std::random_device()() % 1000000);
      ids = std::make_unique<PgTransactionIds>(addr);
    } else {
      if (log_level != 1) dir += "-counted";  // beside the timed fixture's file, not over it
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      s.db_type = "sqlite3";
      s.sqlite3.path = dir + "/core.db";
    }
    client = db::NewClient(s);
    if (postgres) client->CreateDB(project);
    store = std::make_shared<model::store::TableSchema>(client, std::make_shared<model::layout::LayoutCaches>());
    for (const auto* kind : {&entity::TableDashboard(), &entity::TableRelations(), &entity::TableRecord()}) {
      client->UpdateTable(ctx::Context(), project, kind->TableName(), kind->Table());
    }
    first = Commits();
  }
  ~Fixture() {
    if (!client) return;
    client->Close();
    if (ids) ids->Exec("DROP SCHEMA IF EXISTS \"" + project + "\" CASCADE");
    std::filesystem::remove_all(dir);
  }

  int64_t Commits() {
    if (!ids) return sqlite_commits.load();
    return ids->Next();  // its own id is one more
  }
  void Report(benchmark::State& state) {
    if (!client) return;
    const int64_t commits = Commits() - first - (ids ? 1 : 0);
    state.counters["commits"] = static_cast<double>(commits) / static_cast<double>(state.iterations());
  }
};

std::string ModelID(int64_t i) {
  char id[32];
  std::snprintf(id, sizeof id, "m%07lld", static_cast<long long>(i));
  return id;
}

void BM_ModelCreateEndToEnd(benchmark::State& state) {
  Fixture f(state);
  if (!f.client) return;
  model::logic::Deps deps;
  deps.store = f.store;
  deps.db = f.client;
  model::logic::TableSchema logic(model::logic::Settings{"root"}, std::move(deps));
  const model::logic::Caller caller{"u1", "", "service"};
  const json::object definition = json::Parse(kDefinition).as_object();
  int64_t i = 0;
  for (auto _ : state) {
    json::object doc = definition;
    doc["id"] = ModelID(i);
    doc["title"] = "泵" + std::to_string(i++);
    benchmark::DoNotOptimize(logic.Create(ctx::Context(), f.project, caller, std::move(doc)));
  }
  f.Report(state);
}
BENCHMARK(BM_ModelCreateEndToEnd)->Arg(0)->Arg(1)->Iterations(kModels);

// The layouts and rows of one model create, built once.
struct CreateStatements {
  entity::TableDesc record, asset, collection;
  model::layout::DynamicRow row;
  std::vector<entity::Row> relations;

  explicit CreateStatements(const Fixture& f) {
    json::object definition = json::Parse(kDefinition).as_object();
    definition["id"] = ModelID(0);
    const entity::IdentifierLimit limit = f.store->ColumnLimit();
    record = model::layout::RecordTable(definition, limit);
    asset = model::layout::AssetRecordTable(definition, limit);
    collection = model::layout::ModelRow(model::layout::Features(definition), limit);
    json::object data = definition;
    row = model::layout::RequestModelRow(data, definition, limit);
    relations = model::store::Relations::GetTableRelations(definition);
  }

  void Migrate(db::SimpleClient& db, const std::string& project, const std::string& id) const {
    db.UpdateTable(ctx::Context(), project, id, record);
    db.UpdateTable(ctx::Context(), project, "table_record", asset);
    db.UpdateTable(ctx::Context(), project, "table", collection);
  }

  void Insert(db::SimpleClient& tx, const std::string& project, const std::string& id) {
    row.row.Set("id", id);
    row.row.Set("title", "泵" + id);  // titles are unique
    std::vector<db::Record> rows{db::Record{row.row, row.layout.get()}};
    tx.Create(ctx::Context(), project, "table", &rows);
    std::vector<db::Record> links;
    for (entity::Row r : relations) {
      r.Set("tableId", id);
      links.push_back(db::Record{std::move(r), &entity::TableRelations().Table()});
    }
    tx.Create(ctx::Context(), project, "table_relations", &links);
  }
};

// The statements of a create: with arg 1 as a create ran before (each migration commits by
// itself, then the row), with 2 in one transaction.
void BM_ModelCreateStatements(benchmark::State& state) {
  Fixture f(state);
  if (!f.client) return;
  const bool apart = state.range(1) == 1;
  state.SetLabel(apart ? "migrations apart" : "one transaction");
  CreateStatements statements(f);
  int64_t i = 0;
  for (auto _ : state) {
    const std::string id = ModelID(i++);
    if (apart) statements.Migrate(*f.client, f.project, id);
    f.client->Transaction([&](db::SimpleClient& tx) {
      if (!apart) statements.Migrate(tx, f.project, id);
      statements.Insert(tx, f.project, id);
    });
  }
  f.Report(state);
}
BENCHMARK(BM_ModelCreateStatements)->ArgsProduct({{0, 1}, {1, 2}})->Iterations(kModels);

// The data acquisition's model writes, whose links go to other owners' tables on the
// write's own transaction: a create of a device model linked to three dashboards (the row,
// the dashboard links, the relations in one transaction), and a delete of such a model
// (the row, relations, per-asset rows and links, then for each linked dashboard its row,
// its links and the home references of roles and users to it, in one transaction). The
// "statements" counter is what one more of them sends, from the SQL log of a second
// fixture (BEGIN and COMMIT included; on PostgreSQL a pipelined batch is one line).
constexpr int kLinked = 3;

std::string DashboardID(int64_t model, int k) { return ModelID(model) + "-d" + std::to_string(k); }

json::object AcquiredModel(int64_t i) {
  json::object doc = json::Parse(kDefinition).as_object();
  doc["id"] = ModelID(i);
  doc["title"] = "泵" + std::to_string(i);
  json::array links;
  for (int k = 0; k < kLinked; ++k) links.push_back(json::object{{"id", DashboardID(i, k)}});
  doc["dashboard"] = std::move(links);
  return doc;
}

struct Acquisition {
  Fixture& f;
  std::unique_ptr<model::logic::TableSchema> logic;

  explicit Acquisition(Fixture& fixture) : f(fixture) {
    for (const auto* kind : {&entity::DashboardSchema(), &entity::RoleSchema(), &entity::UserSchema()}) {
      f.client->UpdateTable(ctx::Context(), f.project, kind->TableName(), kind->Table());
    }
    model::logic::Deps deps;
    deps.store = f.store;
    deps.db = f.client;
    logic = std::make_unique<model::logic::TableSchema>(model::logic::Settings{"root"}, std::move(deps));
  }
  // The dashboards model `i` links to.
  void Dashboards(int64_t i) {
    const auto& kind = entity::DashboardSchema();
    std::vector<db::Record> rows;
    for (int k = 0; k < kLinked; ++k) {
      rows.push_back({kind.ToEntity(json::object{{"id", DashboardID(i, k)}, {"name", "画面"}}), &kind.Table()});
    }
    f.client->Save(ctx::Context(), f.project, kind.TableName(), &rows);
  }
  void Create(int64_t i) {
    Dashboards(i);
    logic->AcquisitionCreate(ctx::Context(), f.project, AcquiredModel(i));
  }
  void Delete(int64_t i) { logic->AcquisitionDelete(ctx::Context(), f.project, ModelID(i)); }
};

// Times `work(i)` alone for each iteration `i`, after an untimed `prepare(i)`; the
// "commits" counter is the timed part's alone.
void TimeEach(benchmark::State& state, Fixture& f, const std::function<void(int64_t)>& prepare,
              const std::function<void(int64_t)>& work) {
  int64_t i = 0, commits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare(i);
    const int64_t before = f.Commits();
    state.ResumeTiming();
    work(i++);
    state.PauseTiming();
    commits += f.Commits() - before - (f.ids ? 1 : 0);  // on PostgreSQL the count's own id
    state.ResumeTiming();
  }
  state.counters["commits"] = static_cast<double>(commits) / static_cast<double>(state.iterations());
}

// The statements of the second create and delete on a fixture that logs them all.
void CountAcquisitionStatements(benchmark::State& state, bool deletes) {
  size_t n = 0;
  bench_sql::Statements([&] {  // the fixture's own statements kept off the output too
    Fixture counted(state, 4);
    if (!counted.client) return;
    Acquisition a(counted);
    a.Create(0);
    a.Delete(0);
    a.Create(1);
    const auto lines = bench_sql::Statements([&] { deletes ? a.Delete(1) : a.Create(2); });
    n = lines.size();
    if (std::getenv("CORE_BENCH_SHOW_SQL") != nullptr) {  // the statements themselves, to stderr
      for (const auto& line : lines) std::fprintf(stderr, "  %s\n", line.c_str());
    }
  });
  state.counters["statements"] = static_cast<double>(n);
}

void BM_AcquisitionCreateWithDashboards(benchmark::State& state) {
  CountAcquisitionStatements(state, false);
  Fixture f(state);
  if (!f.client) return;
  Acquisition a(f);
  TimeEach(state, f, [&](int64_t i) { a.Dashboards(i); },
           [&](int64_t i) { a.logic->AcquisitionCreate(ctx::Context(), f.project, AcquiredModel(i)); });
}
BENCHMARK(BM_AcquisitionCreateWithDashboards)->Arg(0)->Arg(1)->Iterations(kModels);

void BM_AcquisitionDeleteWithDashboards(benchmark::State& state) {
  CountAcquisitionStatements(state, true);
  Fixture f(state);
  if (!f.client) return;
  Acquisition a(f);
  TimeEach(state, f, [&](int64_t i) { a.Create(i); }, [&](int64_t i) { a.Delete(i); });
}
BENCHMARK(BM_AcquisitionDeleteWithDashboards)->Arg(0)->Arg(1)->Iterations(kModels);

}  // namespace
