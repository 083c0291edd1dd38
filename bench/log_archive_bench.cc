// The archive of the operation log: 100,000 and 1,000,000 entries moved into "log_archive"
// by a one-time archive (the count, then the mover's pages of 50,000 ids, newest first, each
// in one transaction copying and deleting 1,000 ids a statement) until the mover ends, beside the bare
// statements of the same pages on the engine's own API (the page's ids newest first, then
// INSERT ... SELECT into "log_archive" and DELETE, 1,000 ids a batch, one transaction per
// page): on the sqlite3 C API (argument 0) and on libpq over the server of
// CORE_TEST_POSTGRES (argument 1, skipped without it). The logs are filled again, outside
// the timing, before each run.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bare_sqlite.h"
#include "bench/sql_statements.h"
#include "core/log_retention/logic_impl.h"
#include "core/log_retention/store.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/db/sqlite_files.h"
#include "lib/entity/kinds.h"

namespace {

// The values travel as the second benchmark argument: kRegistered passes them to Args, and
// ProjectOf casts state.range(1) back.
enum Engine : int { kSQLite = 0, kPostgres = 1 };

constexpr const char* kProject = "logarchivebench";

class Bare {
 public:
  // Callers hold the engines as unique_ptr<Bare>, so the connection is closed through this virtual
  // destructor.
  virtual ~Bare() = default;
  virtual std::vector<std::string> Ids(const std::string& sql) = 0;
  virtual void Exec(const std::string& sql, const std::vector<std::string>& binds = {}) = 0;
};

class SqliteBare : public Bare {
 public:
  explicit SqliteBare(const std::string& path) : bare_(path, bench_sql::BareSqlite::Statements::kKeptPrepared) {}
  std::vector<std::string> Ids(const std::string& sql) override {
    std::vector<std::string> out;
    // Only the first column is kept, so a query given here has to select the id first.
    for (auto& row : bare_.Rows(sql)) out.push_back(std::move(row.front()));
    return out;
  }
  void Exec(const std::string& sql, const std::vector<std::string>& binds) override { bare_.Rows(sql, binds); }

 private:
  bench_sql::BareSqlite bare_;
};

class PostgresBare : public Bare {
 public:
  PostgresBare() : conn_(PQconnectdb(std::getenv("CORE_TEST_POSTGRES"))) {
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    // The bare statements name their tables without a schema; the search path makes them resolve
    // to the project's.
    Exec(std::string("SET search_path TO \"") + kProject + "\"", {});
  }
  ~PostgresBare() override { PQfinish(conn_); }
  std::vector<std::string> Ids(const std::string& sql) override {
    PGresult* r = PQexec(conn_, sql.c_str());
    std::vector<std::string> out;
    // The values are copied out before Checked, which clears the result. A failed query has no
    // tuples, so the loop does nothing and Checked then throws.
    for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
    Checked(r);
    return out;
  }
  void Exec(const std::string& sql, const std::vector<std::string>& binds) override {
    std::string numbered;
    int n = 0;
    // SQLite's placeholders become libpq's numbered ones: "a = ? AND b = ?" turns into "a = $1 AND
    // b = $2". Every question mark is replaced, also one inside a quoted literal, so the
    // statements must hold none but placeholders.
    for (char ch : sql) numbered += ch == '?' ? "$" + std::to_string(++n) : std::string(1, ch);
    std::vector<const char*> params;
    // These pointers borrow from `binds`, which outlives the synchronous call below.
    for (const auto& b : binds) params.push_back(b.c_str());
    Checked(PQexecParams(conn_, numbered.c_str(), int(params.size()), nullptr, params.data(), nullptr, nullptr, 0));
  }

 private:
  void Checked(PGresult* r) {
    // The status is read before the result is freed, and the result is freed before a throw; the
    // message comes from the connection, which outlasts both.
    const ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  PGconn* conn_;
};

struct Project {
  Engine engine;
  std::string dir, path;
  std::shared_ptr<db::Client> client;

  explicit Project(Engine e) : engine(e) {
    dir = (std::filesystem::temp_directory_path() / "log-archive-bench").string();
    path = dir + "/core.db";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Open();
  }
  ~Project() {
    // Dropping needs a client that is still open. On SQLite, removing the directory is enough.
    if (engine == kPostgres) client->DropDB(kProject);
    client->Close();
    std::filesystem::remove_all(dir);
  }
  void Open() {
    if (engine == kSQLite) {
      client = bench_sql::Client(path, 1);
      return;
    }
    settings::Gorm s;
    s.db_type = "postgres";
    s.postgres = db::testing::PostgresSettings(std::getenv("CORE_TEST_POSTGRES"));
    s.max_open_conns = 2;
    s.max_idle_conns = 2;
    client = db::NewClient(s);
  }
  // Each call opens a new connection, owned by the caller, beside the one of `client`.
  std::unique_ptr<Bare> BareApi() const {
    if (engine == kSQLite) return std::make_unique<SqliteBare>(db::SqliteProjectFile(path, kProject));
    return std::make_unique<PostgresBare>();
  }
  // Fresh "log" with `rows` entries a second apart, and an empty "log_archive".
  void Fill(int64_t rows) {
    if (engine == kPostgres) client->DropDB(kProject);
    if (engine == kSQLite) {
      // The client lets go of the file before it is removed, then opens the path anew.
      client->Close();
      std::filesystem::remove(path);
      Open();
    }
    client->CreateDB(kProject);
    ctx::Context c;
    client->UpdateTable(c, kProject, "log", entity::LogSchema().Table());
    // Both tables are made from the same schema, which the bare INSERT ... SELECT * relies on to
    // match columns by position.
    client->UpdateTable(c, kProject, std::string(log_retention::store::kArchiveTable), entity::LogSchema().Table());
    const std::string n = std::to_string(rows);
    const char* columns = R"(INSERT INTO "log" ("id","remoteAddr","time","type","message","user","data","diff") )";
    if (engine == kSQLite) {
      // The client stays closed while the bare connection fills the log; that connection is a
      // temporary, gone before Open runs again.
      client->Close();
      // The recursion stops once i reaches `rows`: with 3 it yields 1, 2, 3, giving old000000001
      // to old000000003. The first row comes without a test, so `rows` has to be at least 1.
      BareApi()->Exec(std::string(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )") + n +
                      ") " + columns +
                      R"(SELECT printf('old%09d', i), '10.0.0.1', datetime('2024-01-01', '+' || i || ' seconds'),
                                '登录成功', '登录成功', 'u1', '{"name":"root"}', 'root于2024-01-01登录成功' FROM n)");
      Open();
    } else {
      auto bare = BareApi();
      bare->Exec(std::string(columns) + R"(SELECT 'old' || lpad(i::text, 9, '0'), '10.0.0.1',
                 timestamptz '2024-01-01 00:00:00+00' + i * interval '1 second', '登录成功', '登录成功', 'u1',
                 '{"name":"root"}', 'root于2024-01-01登录成功' FROM generate_series(1, )" + n + ") AS i");
      // Gives the planner statistics on the rows just loaded, rather than leaving that to
      // autovacuum's timing.
      bare->Exec("ANALYZE \"log\"");
    }
  }
  int64_t Count(const char* table) {
    ctx::Context c;
    return client->Count(c, kProject, table, {});
  }
};

// Keeps one project for consecutive benchmarks of the same engine. Returns null after marking the
// benchmark skipped, so callers must return at once.
Project* ProjectOf(benchmark::State& state) {
  static std::unique_ptr<Project> project;
  const auto engine = Engine(state.range(1));
  if (engine == kPostgres && !std::getenv("CORE_TEST_POSTGRES")) {
    state.SkipWithError("CORE_TEST_POSTGRES is needed");
    return nullptr;
  }
  if (!project || project->engine != engine) {
    // The old project goes first: both use the same directory, and its destructor would otherwise
    // delete the new one's files.
    project.reset();
    project = std::make_unique<Project>(engine);
  }
  return project.get();
}

// Runs after the timing loop, so the counts describe the last fill: the log must be empty and the
// archive hold all `rows`.
void Verify(benchmark::State& state, Project& p, int64_t rows) {
  if (p.Count("log") != 0 || p.Count("log_archive") != rows) state.SkipWithError("not every entry moved");
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(rows * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ArchiveOnce(benchmark::State& state) {
  Project* p = ProjectOf(state);
  if (!p) return;
  const int64_t rows = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    p->Fill(rows);
    log_retention::logic::Deps d;
    d.store = std::make_shared<log_retention::store::Cycle>(p->client, nullptr);
    log_retention::logic::CycleLogic cycle(std::move(d));
    // The filter matches every entry: 1,000,000 seconds from 2024-01-01 end about twelve days
    // later, far before 2200.
    log_retention::plan::OnetimeConfig once = log_retention::plan::OnetimeConfig::FromJson(
        json::Parse(R"({"type":"登录成功","time":{"$lte":"2200-01-01 00:00:00"}})").as_object());
    once.task_type = std::string(log_retention::plan::kArchive);
    state.ResumeTiming();
    cycle.ExecOneTime(ctx::Context(), kProject, {"", "", "service"}, once);
    // Waiting inside the timed part makes the measurement cover the whole move, and lets Verify
    // count a finished archive.
    cycle.WaitMovers();
  }
  Verify(state, *p, rows);
}

void BM_ArchiveBare(benchmark::State& state) {
  Project* p = ProjectOf(state);
  if (!p) return;
  const int64_t rows = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    p->Fill(rows);
    auto bare = p->BareApi();
    state.ResumeTiming();
    // No offset is needed, as each committed page has left the log and the same query finds the
    // next one. 100,000 entries take two pages and a last, empty read that ends the loop.
    for (;;) {
      const std::vector<std::string> ids = bare->Ids(
          R"(SELECT "id" FROM "log" WHERE "type" = '登录成功' ORDER BY "time" DESC LIMIT 50000)");
      if (ids.empty()) break;
      bare->Exec("BEGIN");
      for (size_t from = 0; from < ids.size(); from += 1000) {
        // The minimum cuts the last batch short: 2,500 ids would go as 1,000, 1,000 and 500.
        const std::vector<std::string> batch(ids.begin() + from, ids.begin() + std::min(ids.size(), from + 1000));
        const std::string in = bench_sql::BareSqlite::In(batch.size());
        // The copy reads from "log", so it has to precede the DELETE of the same ids.
        bare->Exec(R"(INSERT INTO "log_archive" SELECT * FROM "log" WHERE "id" IN )" + in, batch);
        bare->Exec(R"(DELETE FROM "log" WHERE "id" IN )" + in, batch);
      }
      bare->Exec("COMMIT");
    }
  }
  Verify(state, *p, rows);
}

// The initializer registers the benchmarks during static initialization, before main runs them.
// SQLite's come first, so ProjectOf changes engine only once.
const bool kRegistered = [] {
  for (int engine : {kSQLite, kPostgres}) {
    for (int rows : {100000, 1000000}) {
      // One iteration, since each run needs a full refill. Real time also counts the waits for the
      // mover or the server, which the main thread's CPU time would miss.
      benchmark::RegisterBenchmark("BM_ArchiveOnce", BM_ArchiveOnce)->Args({rows, engine})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_ArchiveBare", BM_ArchiveBare)->Args({rows, engine})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
