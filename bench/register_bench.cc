// Registration of a fresh project's administrator on SQLite through the user logic (the
// project's tables, the seed records in one transaction, the Argon2id hash at the default
// cost, the token, login state in the Redis of CORE_TEST_REDIS and the login log), beside
// the same DDL and inserts in one transaction on the bare sqlite3 C API plus one hash.
// The bare run replays what a first registration left in its file: the schema in creation
// order and every row, so both write the same tables, indexes and records.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/user_bench_support.h"
#include "core/user/logic.h"
#include "lib/auth/token_authority.h"
#include "lib/crypto/password.h"
#include "lib/db/client.h"
#include "lib/json/json.h"
#include "lib/redis/client.h"

namespace {

const std::string kProject = "registerbench";
constexpr char kAdmin[] = R"({"password":"bench-password"})";

std::string BenchDir() {
  return (std::filesystem::temp_directory_path() / ("register-bench-" + std::to_string(getpid()))).string();
}

// A service registration on one SQLite file: its own client, store and logic.
struct ServiceRun {
  std::shared_ptr<db::Client> db;
  std::unique_ptr<user::logic::User> users;

  ServiceRun(const std::string& path, std::shared_ptr<redisdb::Client> redis) {
    db = user_bench::SQLiteClient(path);
    settings::JWTAuth jwt;
    jwt.signing_key = "register-bench-key";
    user::logic::Settings ls;
    ls.root_user = "admin";
    users = std::make_unique<user::logic::User>(ls, user_bench::UserDeps(db, redis, auth::NewAuth(redis, jwt)));
  }
  ~ServiceRun() { db->Close(); }

  void Register() { users->RegisterAdmin(ctx::Context(), kProject, "127.0.0.1", json::Parse(kAdmin).as_object()); }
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
    ServiceRun(first, redis).Register();
    recording = std::make_unique<Recording>(first);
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
    auto run = std::make_unique<ServiceRun>(path, w.redis);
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

}  // namespace
