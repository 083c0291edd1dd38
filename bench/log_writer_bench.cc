// One change-log entry through the one writer (the count limit set, the level and save
// rule read, the insert, the read-back with its user, the "logHandle" message on MQTT when
// CORE_TEST_MQTT names a broker) with 10,000, 100,000 and 1,000,000 rows already in "log",
// beside the bare statements one entry needs (the settings read, the insert, the read-back
// and its user), each prepared once: on the sqlite3 C API (argument 0) and on libpq over
// the server of CORE_TEST_POSTGRES (argument 1, skipped without it). The statements counter
// is the writer's own per entry (LOG_WRITER_BENCH_SQL=1 prints them).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bare_sqlite.h"
#include "bench/sql_statements.h"
#include "bench/test_broker.h"
#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/sqlite_files.h"
#include "lib/entity/kinds.h"

namespace {

enum Engine : int { kSQLite = 0, kPostgres = 1 };

std::string ProjectOf(int rows) { return "logwriterbench" + std::to_string(rows); }

std::shared_ptr<db::Client> ClientOf(Engine engine, const std::string& path, int log_level) {
  return engine == kSQLite ? bench_sql::Client(path, log_level) : bench_sql::PostgresClient(log_level);
}

// The bare statements of an entry, each prepared once.
class BareEntry {
 public:
  virtual ~BareEntry() = default;
  virtual void Run(const std::string& id) = 0;
  virtual void Exec(const std::string& sql) = 0;
};

constexpr const char* kSettingsRead = R"(SELECT * FROM "setting")";
constexpr const char* kInsert =
    R"(INSERT INTO "log" ("id","remoteAddr","time","message","data","oldData","user","role","type",)"
    R"("dataTmpName","objTmpName","level") VALUES (?,?,?,?,?,?,?,?,?,?,?,?))";
constexpr const char* kReadBack = R"(SELECT * FROM "log" WHERE "id" = ?)";
constexpr const char* kUserRead = R"(SELECT * FROM "user" WHERE "id" = ?)";

std::vector<std::string> InsertValues(const std::string& id) {
  return {id, "10.0.0.2", "2026-12-16 09:00:00+00:00", "角色修改", R"({"name":"操作员","permission":["a","b"]})",
          R"({"name":"操作","permission":["a"]})", "u1", "r1", "角色修改", "操作员", "操作员", "一般"};
}

// Each insert its own commit, as the writer's is.
class SqliteEntry : public BareEntry {
 public:
  explicit SqliteEntry(const std::string& path) : bare_(path, bench_sql::BareSqlite::Statements::kKeptPrepared) {}
  void Run(const std::string& id) override {
    benchmark::DoNotOptimize(bare_.Rows(kSettingsRead));
    bare_.Rows("BEGIN IMMEDIATE");
    bare_.Rows(kInsert, InsertValues(id));
    bare_.Rows("COMMIT");
    if (bare_.Rows(kReadBack, {id}).size() != 1) throw std::runtime_error("not stored");
    benchmark::DoNotOptimize(bare_.Rows(kUserRead, {"u1"}));
  }
  void Exec(const std::string& sql) override { bare_.Rows(sql); }

 private:
  bench_sql::BareSqlite bare_;
};

// The insert in autocommit, one commit like the writer's.
class PostgresEntry : public BareEntry {
 public:
  explicit PostgresEntry(const std::string& project) : conn_(PQconnectdb(std::getenv("CORE_TEST_POSTGRES"))) {
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    Exec("SET search_path TO \"" + project + "\"");
    Prepare("settings", kSettingsRead);
    Prepare("insert", kInsert);
    Prepare("readback", kReadBack);
    Prepare("user", kUserRead);
  }
  ~PostgresEntry() override { PQfinish(conn_); }
  void Run(const std::string& id) override {
    Rows("settings", {});
    Rows("insert", InsertValues(id));
    if (Rows("readback", {id}) != 1) throw std::runtime_error("not stored");
    Rows("user", {"u1"});
  }
  void Exec(const std::string& sql) override { Checked(PQexec(conn_, sql.c_str())); }

 private:
  static std::string Numbered(const char* sql) {
    std::string out;
    int n = 0;
    for (const char* p = sql; *p; ++p) out += *p == '?' ? "$" + std::to_string(++n) : std::string(1, *p);
    return out;
  }
  void Prepare(const char* name, const char* sql) {
    Checked(PQprepare(conn_, name, Numbered(sql).c_str(), 0, nullptr));
  }
  int Rows(const char* name, const std::vector<std::string>& values) {
    std::vector<const char*> params;
    for (const auto& v : values) params.push_back(v.c_str());
    PGresult* r = PQexecPrepared(conn_, name, int(params.size()), params.data(), nullptr, nullptr, 0);
    const int n = PQntuples(r);
    for (int i = 0; i < n; ++i) {
      for (int col = 0; col < PQnfields(r); ++col) benchmark::DoNotOptimize(PQgetvalue(r, i, col));
    }
    Checked(r);
    return n;
  }
  void Checked(PGresult* r) {
    const ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  PGconn* conn_;
};

// A project whose "log" holds `rows` entries, with a count limit above them.
struct Filled {
  Engine engine;
  std::string project;
  std::string dir;
  std::string path;
  std::shared_ptr<db::Client> client;

  Filled(int rows, Engine e) : engine(e), project(ProjectOf(rows)) {
    dir = (std::filesystem::temp_directory_path() / ("log-writer-bench-" + std::to_string(rows))).string();
    path = dir + "/core.db";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    client = ClientOf(engine, path, 1);
    if (engine == kPostgres) client->DropDB(project);  // what an earlier run left
    client->CreateDB(project);
    ctx::Context c;
    const auto save = [&](const entity::Schema& kind, const char* doc) {
      client->UpdateTable(c, project, kind.TableName(), kind.Table());
      std::vector<db::Record> r{{kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()}};
      client->Save(c, project, kind.TableName(), &r);
    };
    save(entity::SettingSchemaNoStruct(), R"({"id":"s","log":{"logCountLimit":{"maxCount":100000000},
        "logLevel":[{"name":"一般","logType":{"角色修改":true}}]}})");
    save(entity::UserSchemaNoStruct(), R"({"id":"u1","name":"管理员"})");
    client->UpdateTable(c, project, entity::LogSchema().TableName(), entity::LogSchema().Table());
    // The old entries, written in one statement.
    const std::string n = std::to_string(rows);
    const char* columns = R"(INSERT INTO "log" ("id","remoteAddr","time","type","message","user","data","role") )";
    if (engine == kSQLite) {
      client->Close();
      Bare()->Exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )" + n + ") " + columns +
                   R"(SELECT printf('old%09d', i), '10.0.0.1', '2024-03-05 14:07:09+08:00', '角色修改', '角色修改', 'u1',
                             '{"name":"角色"}', 'r1' FROM n)");
      client = ClientOf(engine, path, 1);
    } else {
      Bare()->Exec(std::string(columns) + R"(SELECT 'old' || lpad(i::text, 9, '0'), '10.0.0.1',
                   '2024-03-05 14:07:09+08:00', '角色修改', '角色修改', 'u1', '{"name":"角色"}', 'r1'
                   FROM generate_series(1, )" + n + ") AS i");
      Bare()->Exec("ANALYZE \"log\"");
    }
  }
  ~Filled() {
    if (engine == kPostgres) client->DropDB(project);
    client->Close();
    std::filesystem::remove_all(dir);
  }
  std::unique_ptr<BareEntry> Bare() const {
    if (engine == kSQLite) return std::make_unique<SqliteEntry>(db::SqliteProjectFile(path, project));
    return std::make_unique<PostgresEntry>(project);
  }
};

// Only one filled project at a time: a million rows are some hundred megabytes.
Filled* Project(benchmark::State& state) {
  static std::unique_ptr<Filled> filled;
  const int rows = int(state.range(0));
  const auto engine = Engine(state.range(1));
  if (engine == kPostgres && !std::getenv("CORE_TEST_POSTGRES")) {
    state.SkipWithError("CORE_TEST_POSTGRES is needed");
    return nullptr;
  }
  if (!filled || filled->engine != engine || filled->project != ProjectOf(rows)) {
    filled.reset();
    filled = std::make_unique<Filled>(rows, engine);
  }
  return filled.get();
}

const json::value kNew = json::Parse(R"({"name":"操作员","permission":["a","b"]})");
const json::value kOld = json::Parse(R"({"name":"操作","permission":["a"]})");

oplog::logic::Entry RoleChange() {
  oplog::logic::Entry e;
  e.remote_addr = "10.0.0.2";
  e.user_id = "u1";
  e.message = "角色修改";
  e.type = "角色修改";
  e.relation = "role";
  e.related_id = "r1";
  e.data = &kNew;
  e.old_data = &kOld;
  e.handle_type = "role";
  return e;
}

void BM_WriterEntry(benchmark::State& state) {
  Filled* f = Project(state);
  if (!f) return;
  auto writer = oplog::logic::NewWriter(f->client, oplog::logic::NewLog(f->client), bench_mq::TestBroker());
  const oplog::logic::Entry entry = RoleChange();
  ctx::Context c;
  for (auto _ : state) {
    if (!writer->Write(c, f->project, entry)) state.SkipWithError("not stored");
  }
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  auto logged = ClientOf(f->engine, f->path, 4);
  auto counted = oplog::logic::NewWriter(logged, oplog::logic::NewLog(logged), nullptr);
  counted->Write(c, f->project, entry);
  const auto statements = bench_sql::Statements([&] { counted->Write(c, f->project, entry); });
  if (std::getenv("LOG_WRITER_BENCH_SQL")) {
    for (const auto& s : statements) std::fprintf(stderr, "%s\n", s.c_str());
  }
  state.counters["statements"] = static_cast<double>(statements.size());
  logged->Close();
}

void BM_WriterBare(benchmark::State& state) {
  Filled* f = Project(state);
  if (!f) return;
  auto bare = f->Bare();
  // The benchmark calls this function more than once over one table: the ids must not repeat,
  // or the insert fails and the read-back finds the entry of an earlier call.
  static int64_t n = 0;
  for (auto _ : state) bare->Run("bare" + std::to_string(++n));
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Writer and bare side by side for each size, so that each filled project is made once.
const bool kRegistered = [] {
  for (int engine : {kSQLite, kPostgres}) {
    for (int rows : {10000, 100000, 1000000}) {
      benchmark::RegisterBenchmark("BM_WriterEntry", BM_WriterEntry)->Args({rows, engine})->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_WriterBare", BM_WriterBare)->Args({rows, engine})->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
