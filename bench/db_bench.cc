// The data-access layer: translating a 20-key condition document to SQL, and a page read
// of 100 rows with its count through the client on SQLite, beside the same two statements
// run directly on the sqlite3 C API, prepared once and reset after each read (as the
// client keeps its statements per connection); and the same page of 25-column rows through
// the client on PostgreSQL (CORE_TEST_POSTGRES) beside the two statements prepared once on
// libpq, each value of the page touched.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/client.h"
#include "lib/db/condition.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/db/sql.h"
#include "lib/db/sqlite_files.h"
#include "lib/json/json.h"

#include <boost/json/parse.hpp>

namespace {

// The document has exactly twenty top-level keys, counting "$or" as one; its three branches add
// nested conditions. A key added or removed here changes what the benchmark's figure stands for.
json::object TwentyKeyFilter() {
  return boost::json::parse(R"({
    "status": 1, "kind": {"$in": ["a", "b", "c"]}, "name": {"$regex": "^pump"},
    "score": {"$gte": 1.5, "$lt": 9}, "enabled": true, "deleted": null,
    "owner": {"$ne": "nobody"}, "createTime": {"$not": {"$gte": "2024-01-01 00:00:00", "$lt": "2024-02-01 00:00:00"}},
    "$or": [{"department": "d1"}, {"department": "d2", "level": {"$gt": 3}}, {"tag": {"$nin": ["x", "y"]}}],
    "setting.ip": "10.0.0.1", "serial": {"$exists": true}, "model": "m-200", "site": ["s1", "s2"],
    "port": {"$lte": 65535}, "slave": {"$gt": 0}, "note": {"$regex": "feed"}, "group": "g1",
    "line": 3, "hall": "east", "area": {"$not": {"$in": ["quarantine"]}}
  })").as_object();
}

void BM_TranslateCondition(benchmark::State& state) {
  // Parsing the filter and building the translator stay outside the timed loop, so an iteration
  // measures Translate alone.
  const json::object filter = TwentyKeyFilter();
  const db::ConditionTranslator translator(db::Dialect::kMySQL);
  for (auto _ : state) {
    db::Sql sql = translator.Translate(filter);
    benchmark::DoNotOptimize(sql);
  }
}
BENCHMARK(BM_TranslateCondition);

// The page skips 200 rows and takes 100, so at least 300 rows are needed for a full page. All rows
// have status 1, which is why the count is expected to equal kRows.
constexpr int kRows = 1000;
// These two texts have to ask for the same thing as the JSON query of the client benchmarks
// (status 1, id ascending, skip 200, limit 100, with count), or the two sides stop being
// comparable.
const char* kCount = R"(SELECT count(*) FROM "device" WHERE "status" = ?)";
const char* kPage = R"(SELECT * FROM "device" WHERE "status" = ? ORDER BY "id" asc LIMIT 100 OFFSET 200)";

// The devices' table: five columns and `extra` text fields "field0"...
entity::TableDesc DeviceTable(int extra) {
  entity::TableDesc desc;
  desc.name = "device";
  desc.columns = {{.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true},
                  {.name = "name", .type = entity::ColumnType::kText},
                  {.name = "status", .type = entity::ColumnType::kInt64},
                  {.name = "score", .type = entity::ColumnType::kDouble},
                  {.name = "setting", .type = entity::ColumnType::kJson}};
  // With extra 0 the table keeps its five fixed columns; with extra 20 it gets field0 to field19
  // and so has 25.
  for (int f = 0; f < extra; ++f) {
    desc.columns.push_back({.name = "field" + std::to_string(f), .type = entity::ColumnType::kText});
  }
  return desc;
}

// kRows devices of that table, every one with status 1 and its extra fields filled.
std::vector<db::Record> DeviceRows(const entity::TableDesc& desc) {
  std::vector<db::Record> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    // The record keeps a pointer to the caller's description, not a copy, so desc has to outlive
    // the returned rows.
    rows[i].type = &desc;
    char id[16];
    // Zero padding makes text order equal numeric order: row 200 is "d00200", so ordering by id
    // with offset 200 yields d00200 to d00299.
    std::snprintf(id, sizeof id, "d%05d", i);
    rows[i].row.Set("id", std::string(id));
    rows[i].row.Set("name", "device " + std::to_string(i));
    rows[i].row.Set("status", int64_t{1});
    rows[i].row.Set("score", i * 0.5);
    rows[i].row.Set("setting", std::string(R"({"ip":"10.0.0.1","port":502})"));
    // Index 5 is the first column after the fixed ones, so field0 receives "value 0". Without
    // extra columns the loop does not run.
    for (size_t f = 5; f < desc.columns.size(); ++f) {
      rows[i].row.Set(desc.columns[f].name, "value " + std::to_string(f - 5));
    }
  }
  return rows;
}

// A SQLite file with kRows devices, removed when the benchmark ends.
struct Fixture {
  // The directory name is fixed, so two fixtures must not be alive at once: the second would
  // delete the files of the first.
  std::string dir = (std::filesystem::temp_directory_path() / "db-bench").string();
  std::string path = dir + "/core.db";
  std::shared_ptr<db::Client> client;

  Fixture() {
    // Clears what an interrupted run may have left behind, so the table starts with nothing but
    // the rows saved below.
    std::filesystem::remove_all(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = path;
    s.max_open_conns = 2;
    s.max_idle_conns = 2;
    s.log_level = 1;
    client = db::NewClient(s);
    const entity::TableDesc desc = DeviceTable(0);
    std::vector<db::Record> rows = DeviceRows(desc);
    client->Save(ctx::Context(), "p", "device", &rows);
  }
  ~Fixture() {
    // The client lets go of its database files before the directory holding them is deleted.
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

void BM_PageReadThroughClient(benchmark::State& state) {
  Fixture f;
  // The query is built once, ahead of the loop; its parsing is not part of the measured time.
  const db::QueryOption query = db::QueryOption::FromJson(
      boost::json::parse(R"({"filter":{"status":1},"sort":{"id":1},"skip":200,"limit":100,"withCount":true})"));
  for (auto _ : state) {
    db::Holder h;
    int64_t n = f.client->FindFilter(ctx::Context(), "p", "device", query, &h);
    // With withCount set, the return value is the number of all matching rows (1000), while the
    // holder carries just the page (100). Checking both catches a read that is fast because it
    // returned the wrong thing.
    if (n != kRows || h.rows.size() != 100) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_PageReadThroughClient);

void BM_PageReadSqliteDirect(benchmark::State& state) {
  Fixture f;
  sqlite3* conn = nullptr;
  // The fixture has already written the rows through the client; this opens a second connection on
  // the file that belongs to project "p".
  sqlite3_open(db::SqliteProjectFile(f.path, "p").c_str(), &conn);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(conn, kCount, -1, &count, nullptr);
  sqlite3_stmt* page = nullptr;
  sqlite3_prepare_v2(conn, kPage, -1, &page, nullptr);
  for (auto _ : state) {
    // SQLite numbers parameters from 1 but result columns from 0, hence the differing indexes here
    // and in the column read below.
    sqlite3_bind_int64(count, 1, 1);
    sqlite3_step(count);
    int64_t n = sqlite3_column_int64(count, 0);
    // A stepped statement must be reset before it can be bound again in the next iteration. The
    // reset also ends the read, as the count is stepped only once and not run to SQLITE_DONE.
    sqlite3_reset(count);

    sqlite3_bind_int64(page, 1, 1);
    std::vector<entity::Row> rows;
    while (sqlite3_step(page) == SQLITE_ROW) {
      entity::Row row;
      for (int i = 0; i < sqlite3_column_count(page); ++i) {
        const char* name = sqlite3_column_name(page, i);
        // The branch follows the type of the stored value, not the declared column type. It is
        // asked before any text read, because a conversion by sqlite3_column_text would leave the
        // reported type undefined.
        switch (sqlite3_column_type(page, i)) {
          case SQLITE_INTEGER: row.Set(name, static_cast<int64_t>(sqlite3_column_int64(page, i))); break;
          case SQLITE_FLOAT: row.Set(name, sqlite3_column_double(page, i)); break;
          case SQLITE_NULL: row.Set(name, std::monostate{}); break;
          default:
            // SQLite owns the text and may drop it at the next step, so it is copied into a
            // string, with its length taken from the byte count instead of a terminator.
            row.Set(name, std::string(reinterpret_cast<const char*>(sqlite3_column_text(page, i)),
                                      sqlite3_column_bytes(page, i)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(page);
    if (n != kRows || rows.size() != 100) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(rows);
  }
  // Both statements are finalized first, since sqlite3_close refuses to close a connection that
  // still has open statements.
  sqlite3_finalize(count);
  sqlite3_finalize(page);
  sqlite3_close(conn);
}
BENCHMARK(BM_PageReadSqliteDirect);

}  // namespace

namespace {

// The fixture drops the project of this name before creating it and again at the end, so nothing
// worth keeping may live under it.
constexpr const char* kPgProject = "dbbenchpage";

// kRows devices of 25 columns in a project of the PostgreSQL server, dropped at the end.
struct PgFixture {
  std::shared_ptr<db::Client> client;
  // A member and not a local, because the saved records and the holder of the client benchmark
  // point at it.
  entity::TableDesc desc;

  PgFixture() {
    settings::Gorm s;
    s.db_type = "postgres";
    // The variable must be set by the time this runs, so each benchmark calls HavePostgres before
    // it constructs the fixture.
    s.postgres = db::testing::PostgresSettings(std::getenv("CORE_TEST_POSTGRES"));
    s.max_open_conns = 2;
    s.max_idle_conns = 2;
    s.log_level = 1;
    client = db::NewClient(s);
    client->DropDB(kPgProject);
    client->CreateDB(kPgProject);
    desc = DeviceTable(20);
    ctx::Context c;
    client->UpdateTable(c, kPgProject, "device", desc);
    std::vector<db::Record> rows = DeviceRows(desc);
    client->Save(c, kPgProject, "device", &rows);
  }
  ~PgFixture() {
    // The drop goes through the client, so it has to come before Close.
    client->DropDB(kPgProject);
    client->Close();
  }
};

bool HavePostgres(benchmark::State& state) {
  if (std::getenv("CORE_TEST_POSTGRES")) return true;
  state.SkipWithError("CORE_TEST_POSTGRES is needed");
  return false;
}

void BM_PgPageReadThroughClient(benchmark::State& state) {
  if (!HavePostgres(state)) return;
  PgFixture f;
  const db::QueryOption query = db::QueryOption::FromJson(
      boost::json::parse(R"({"filter":{"status":1},"sort":{"id":1},"skip":200,"limit":100,"withCount":true})"));
  for (auto _ : state) {
    db::Holder h;
    // The holder borrows the fixture's description; f is declared outside the loop and therefore
    // outlives every h.
    h.type = &f.desc;
    int64_t n = f.client->FindFilter(ctx::Context(), kPgProject, "device", query, &h);
    if (n != kRows || h.rows.size() != 100) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_PgPageReadThroughClient)->Unit(benchmark::kMicrosecond);

void BM_PgPageReadLibpqDirect(benchmark::State& state) {
  if (!HavePostgres(state)) return;
  PgFixture f;
  PGconn* conn = PQconnectdb(std::getenv("CORE_TEST_POSTGRES"));
  const auto exec = [&](const std::string& sql) { PQclear(PQexec(conn, sql.c_str())); };
  // The prepared statements name "device" without a schema, and PostgreSQL resolves names when it
  // prepares, so the search path has to be set before the two calls below.
  exec(std::string("SET search_path TO \"") + kPgProject + "\"");
  // No parameter types are given, so the server infers the type of $1 from its comparison with the
  // status column.
  PQclear(PQprepare(conn, "count", R"(SELECT count(*) FROM "device" WHERE "status" = $1)", 0, nullptr));
  PQclear(PQprepare(conn, "page", R"(SELECT * FROM "device" WHERE "status" = $1 ORDER BY "id" asc LIMIT 100 OFFSET 200)",
                    0, nullptr));
  // Parameters travel as text, so the integer 1 is sent as "1" and no length array is needed. The
  // final 0 of each execution asks for text results too.
  const char* one[] = {"1"};
  for (auto _ : state) {
    PGresult* count = PQexecPrepared(conn, "count", 1, one, nullptr, nullptr, 0);
    // PQgetvalue points into the result, so the number is parsed before PQclear frees it.
    const int64_t n = std::strtoll(PQgetvalue(count, 0, 0), nullptr, 10);
    PQclear(count);
    PGresult* page = PQexecPrepared(conn, "page", 1, one, nullptr, nullptr, 0);
    const int rows = PQntuples(page);
    for (int r = 0; r < rows; ++r) {
      // Visits 100 rows of 25 columns, 2,500 values a page, without converting or copying them;
      // the client's side does build its rows.
      for (int col = 0; col < PQnfields(page); ++col) benchmark::DoNotOptimize(PQgetvalue(page, r, col));
    }
    PQclear(page);
    if (n != kRows || rows != 100) state.SkipWithError("wrong page");
  }
  PQfinish(conn);
}
BENCHMARK(BM_PgPageReadLibpqDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
