// Registration of a fresh project's administrator through the user logic (the project's
// tables, the seed records in one transaction, the Argon2id hash at the default cost, the
// token, login state in the Redis of CORE_TEST_REDIS and the login log), beside the same
// DDL and inserts in one transaction on the bare driver plus one hash.
// On SQLite the bare run replays what a first registration left in its file: the schema
// in creation order and every row. On PostgreSQL (CORE_TEST_POSTGRES, a fresh schema per
// iteration) it runs the statements the client writes for the project's tables and
// "safezone", and inserts every row a first registration left in its schema.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "bench/user_bench_support.h"
#include "core/user/logic_impl.h"
#include "core/user/store.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_authority.h"
#include "lib/crypto/password.h"
#include "lib/db/client.h"
#include "lib/db/ddl.h"
#include "lib/db/sqlite_files.h"
#include "lib/entity/kinds.h"
#include "lib/json/json.h"
#include "lib/redis/client.h"

namespace {

const std::string kProject = "registerbench";
constexpr char kAdmin[] = R"({"password":"bench-password"})";

std::string BenchDir() {
  return (std::filesystem::temp_directory_path() / ("register-bench-" + std::to_string(getpid()))).string();
}

// A service registration: its own client, store and logic.
struct ServiceRun {
  std::shared_ptr<db::Client> db;
  std::unique_ptr<user::logic::User> users;

  ServiceRun(std::shared_ptr<db::Client> client, std::shared_ptr<redisdb::Client> redis) : db(std::move(client)) {
    settings::JWTAuth jwt;
    jwt.signing_key = "register-bench-key";
    user::logic::Settings ls;
    ls.root_user = "admin";
    users = std::make_unique<user::logic::User>(ls, user_bench::UserDeps(db, redis, auth::NewAuth(redis, jwt)));
  }
  ~ServiceRun() { db->Close(); }

  void Register(const std::string& project = kProject) {
    users->RegisterAdmin(ctx::Context(), project, "127.0.0.1", json::Parse(kAdmin).as_object());
  }
};

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// One insert of a recorded row: the statement text and its values.
struct RecordedInsert {
  std::string sql;
  std::vector<sqlite3_value*> values;
};

// The schema in creation order, without SQLite's own tables (made on demand).
constexpr char kSchema[] =
    "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
    "ORDER BY rowid";

// What a registration wrote: the schema statements in creation order and every row.
struct Recording {
  std::vector<std::string> ddl;
  std::vector<RecordedInsert> inserts;
  std::string password = "bench-password";

  explicit Recording(const std::string& path) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    sqlite3_stmt* schema = nullptr;
    Check(sqlite3_prepare_v2(db, kSchema, -1, &schema, nullptr), db, "schema");
    std::vector<std::string> tables;
    while (sqlite3_step(schema) == SQLITE_ROW) {
      const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(schema, 0));
      if (type == "table") tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(schema, 1)));
      ddl.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(schema, 2)));
    }
    sqlite3_finalize(schema);
    for (const std::string& table : tables) Rows(db, table);
    sqlite3_close(db);
  }
  ~Recording() {
    for (auto& insert : inserts) {
      for (sqlite3_value* v : insert.values) sqlite3_value_free(v);
    }
  }

  void Rows(sqlite3* db, const std::string& table) {
    sqlite3_stmt* read = nullptr;
    Check(sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &read, nullptr), db, "read");
    const int n = sqlite3_column_count(read);
    std::string sql = "INSERT INTO \"" + table + "\" VALUES (";
    for (int i = 0; i < n; ++i) sql += i ? ",?" : "?";
    sql += ")";
    while (sqlite3_step(read) == SQLITE_ROW) {
      RecordedInsert insert{sql, {}};
      for (int i = 0; i < n; ++i) insert.values.push_back(sqlite3_value_dup(sqlite3_column_value(read, i)));
      inserts.push_back(std::move(insert));
    }
    sqlite3_finalize(read);
  }

  // The schema and the rows into a fresh file in one transaction.
  void Replay(const std::string& path) const {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (const std::string& s : ddl) Check(sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr), db, "ddl");
    for (const RecordedInsert& insert : inserts) {
      sqlite3_stmt* st = nullptr;
      Check(sqlite3_prepare_v2(db, insert.sql.c_str(), -1, &st, nullptr), db, "prepare");
      for (size_t i = 0; i < insert.values.size(); ++i) sqlite3_bind_value(st, int(i) + 1, insert.values[i]);
      Check(sqlite3_step(st), db, "insert");
      sqlite3_finalize(st);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
  }
};

struct World {
  std::string dir = BenchDir();
  std::shared_ptr<redisdb::Client> redis;
  std::unique_ptr<Recording> recording;
  int next = 0;

  World() {
    std::filesystem::create_directories(dir);
    redis = user_bench::TestRedis();
    const std::string first = FreshPath();
    ServiceRun(user_bench::SQLiteClient(first), redis).Register();
    recording = std::make_unique<Recording>(db::SqliteProjectFile(first, kProject));
  }
  ~World() {
    redis->Del({kProject + "/login"});
    std::filesystem::remove_all(dir);
  }
  std::string FreshPath() { return dir + "/p" + std::to_string(next++) + ".db"; }
};

World& TheWorld() {
  static World w;
  return w;
}

void BM_RegisterAdminSQLite(benchmark::State& state) {
  if (!user_bench::HaveRedis(state)) return;
  World& w = TheWorld();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = w.FreshPath();
    auto run = std::make_unique<ServiceRun>(user_bench::SQLiteClient(path), w.redis);
    state.ResumeTiming();
    run->Register();
    state.PauseTiming();
    run.reset();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RegisterAdminSQLite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSQLiteRegisterPlusHash(benchmark::State& state) {
  if (!user_bench::HaveRedis(state)) return;
  World& w = TheWorld();
  state.counters["statements"] = double(w.recording->ddl.size() + w.recording->inserts.size() + 2);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = w.FreshPath();
    state.ResumeTiming();
    benchmark::DoNotOptimize(crypto::HashPassword(w.recording->password));
    w.recording->Replay(path);
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareSQLiteRegisterPlusHash)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- PostgreSQL ----

using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

// One libpq connection; a refused statement throws.
class PgConnection {
 public:
  PgConnection() : conn_(PQconnectdb(std::getenv("CORE_TEST_POSTGRES"))) {
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  ~PgConnection() { PQfinish(conn_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PgResult Run(const std::string& sql) { return Checked(PQexec(conn_, sql.c_str())); }
  // The values as text, null where absent; the server types them by their columns.
  PgResult Run(const std::string& sql, const std::vector<const char*>& values) {
    return Checked(PQexecParams(conn_, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  }

 private:
  PgResult Checked(PGresult* r) {
    PgResult out(r, &PQclear);
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn_));
    return out;
  }
  PGconn* conn_;
};

std::string PgQuoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The tables a registration makes, in order: the project's, then "safezone".
std::vector<db::TableSpec> RegisteredTables() {
  std::vector<db::TableSpec> out = user::store::ProjectTables();
  const auto& zones = entity::SafeZoneSchema();
  out.push_back({zones.TableName(), &zones.Table()});
  return out;
}

// One recorded row of a table: its values as PostgreSQL prints them.
struct PgRow {
  std::string table;
  std::vector<std::optional<std::string>> values;
};

// What a registration wrote into its schema, and the same statements for a fresh schema.
struct PgRecording {
  std::vector<PgRow> rows;
  std::string password = "bench-password";

  PgRecording(PgConnection& pg, const std::string& schema) {
    for (const db::TableSpec& t : RegisteredTables()) {
      PgResult r = pg.Run("SELECT * FROM " + PgQuoted(schema) + "." + PgQuoted(t.name));
      for (int i = 0; i < PQntuples(r.get()); ++i) {
        PgRow row{std::string(t.name), {}};
        for (int j = 0; j < PQnfields(r.get()); ++j) {
          if (PQgetisnull(r.get(), i, j)) {
            row.values.emplace_back();
          } else {
            row.values.emplace_back(PQgetvalue(r.get(), i, j));
          }
        }
        rows.push_back(std::move(row));
      }
    }
  }

  // The schema, every table with its indexes, then one insert per row.
  struct Statements {
    std::vector<std::string> ddl;
    std::vector<std::string> inserts;  // one per row, in the order of rows
  };
  Statements For(const std::string& schema) const {
    Statements out;
    out.ddl.push_back("CREATE SCHEMA " + PgQuoted(schema));
    for (const db::TableSpec& t : RegisteredTables()) {
      const std::string quoted = PgQuoted(schema) + "." + PgQuoted(t.name);
      out.ddl.push_back(db::CreateTableSql(db::Dialect::kPostgres, quoted, *t.type, false).text);
      for (const auto& index : t.type->indexes) {
        out.ddl.push_back(db::CreateIndexSql(db::Dialect::kPostgres, schema, quoted, index).text);
      }
    }
    for (const PgRow& row : rows) {
      std::string sql = "INSERT INTO " + PgQuoted(schema) + "." + PgQuoted(row.table) + " VALUES (";
      for (size_t i = 0; i < row.values.size(); ++i) sql += (i ? ",$" : "$") + std::to_string(i + 1);
      out.inserts.push_back(sql + ")");
    }
    return out;
  }

  void Replay(PgConnection& pg, const Statements& st) const {
    pg.Run("BEGIN");
    for (const std::string& s : st.ddl) pg.Run(s);
    for (size_t i = 0; i < rows.size(); ++i) {
      std::vector<const char*> values;
      for (const auto& v : rows[i].values) values.push_back(v ? v->c_str() : nullptr);
      pg.Run(st.inserts[i], values);
    }
    pg.Run("COMMIT");
  }
};

struct PgWorld {
  std::shared_ptr<redisdb::Client> redis = user_bench::TestRedis();
  PgConnection pg;
  ServiceRun service{user_bench::PostgresClient(), redis};
  std::unique_ptr<PgRecording> recording;
  std::vector<std::string> made;
  int next = 0;

  PgWorld() {
    const std::string first = FreshSchema();
    service.Register(first);
    recording = std::make_unique<PgRecording>(pg, first);
  }
  ~PgWorld() {
    for (const std::string& schema : made) Drop(schema);
  }
  std::string FreshSchema() {
    made.push_back(kProject + "_pg_" + std::to_string(getpid()) + "_" + std::to_string(next++));
    Drop(made.back());
    return made.back();
  }
  void Drop(const std::string& schema) {
    pg.Run("DROP SCHEMA IF EXISTS " + PgQuoted(schema) + " CASCADE");
    redis->Del({schema + "/login"});
  }
};

PgWorld& ThePgWorld() {
  static PgWorld w;
  return w;
}

void BM_RegisterAdminPostgres(benchmark::State& state) {
  if (!user_bench::HaveRedis(state) || !user_bench::HavePostgres(state)) return;
  PgWorld& w = ThePgWorld();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string schema = w.FreshSchema();
    state.ResumeTiming();
    w.service.Register(schema);
    state.PauseTiming();
    w.Drop(schema);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RegisterAdminPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BarePostgresRegisterPlusHash(benchmark::State& state) {
  if (!user_bench::HaveRedis(state) || !user_bench::HavePostgres(state)) return;
  PgWorld& w = ThePgWorld();
  const PgRecording::Statements shape = w.recording->For("counted");
  state.counters["statements"] = double(shape.ddl.size() + shape.inserts.size() + 2);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string schema = w.FreshSchema();
    const PgRecording::Statements st = w.recording->For(schema);
    state.ResumeTiming();
    benchmark::DoNotOptimize(crypto::HashPassword(w.recording->password));
    w.recording->Replay(w.pg, st);
    state.PauseTiming();
    w.Drop(schema);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BarePostgresRegisterPlusHash)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
