// One per-second flush of 100,000 point values (10,000 records x 10 points) through the
// realtime flush (its pending map, the record writes' point port with the records' turns,
// one transaction per run, the values remembered for the unchanged-value rule) beside its
// bare limit on the same table: one transaction, on SQLite one prepared UPDATE bound for
// every record (the sqlite3 C API), on PostgreSQL one prepared statement of 500 records
// joined to the table by id (libpq, over the server of CORE_TEST_POSTGRES; skipped
// without it). The two sides alternate in rounds; each round writes new values. Prints
// each round, min/median/max of both sides and of their ratio, and the resident set idle,
// after the flush's runs and after the bare side's. Its own main.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "bench/sql_statements.h"
#include "core/realtime/flush/flush.h"
#include "core/record/face/point_writes.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/sqlite_files.h"

namespace {

constexpr int kRecords = 10000, kPoints = 10, kBatch = 500;
const std::string kProject = "rtflushbench";

std::string RecordId(int i) { return "r" + std::to_string(i); }

std::string UpdateText() {
  std::string sql = R"(UPDATE "m1" SET )";
  for (int t = 0; t < kPoints; ++t) sql += (t ? "," : "") + std::string("\"t") + std::to_string(t) + "\" = ?";
  return sql + R"( WHERE "id" = ?)";
}

// kBatch records joined to the table by id, each bound as its id then its points; a first
// row of empty reads of the table's columns types the list.
std::string JoinedUpdateText() {
  std::string names = R"("id")", sets, typed = R"((SELECT "id" FROM "m1" WHERE false))";
  for (int t = 0; t < kPoints; ++t) {
    const std::string q = "\"t" + std::to_string(t) + "\"";
    names += "," + q;
    sets += (t ? "," : "") + q + " = n." + q;
    typed += ",(SELECT " + q + " FROM \"m1\" WHERE false)";
  }
  std::string sql = "UPDATE \"m1\" AS o SET " + sets + " FROM (VALUES (" + typed + ")";
  int n = 0;
  for (int r = 0; r < kBatch; ++r) {
    sql += ",(";
    for (int i = 0; i <= kPoints; ++i) sql += (i ? ",$" : "$") + std::to_string(++n);
    sql += ")";
  }
  return sql + ") AS n(" + names + R"() WHERE o."id" = n."id")";
}

double Value(int round, int record, int point) { return round * 1000.0 + record * 0.01 + point; }

class Bare {
 public:
  virtual ~Bare() = default;
  virtual void Flush(int round) = 0;
};

class BareSqlite final : public Bare {
 public:
  explicit BareSqlite(const std::string& path) {
    sqlite3_open(path.c_str(), &conn_);
    sqlite3_busy_timeout(conn_, 5000);
    sqlite3_prepare_v2(conn_, UpdateText().c_str(), -1, &update_, nullptr);
  }
  ~BareSqlite() override {
    sqlite3_finalize(update_);
    sqlite3_close(conn_);
  }
  void Flush(int round) override {
    Exec("BEGIN IMMEDIATE");
    for (int r = 0; r < kRecords; ++r) {
      for (int t = 0; t < kPoints; ++t) sqlite3_bind_double(update_, t + 1, Value(round, r, t));
      const std::string id = RecordId(r);
      sqlite3_bind_text(update_, kPoints + 1, id.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(update_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(conn_));
      sqlite3_reset(update_);
    }
    Exec("COMMIT");
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(conn_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(conn_));
  }
  sqlite3* conn_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
};

class BarePostgres final : public Bare {
 public:
  BarePostgres() : conn_(PQconnectdb(std::getenv("CORE_TEST_POSTGRES"))) {
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    Checked(PQexec(conn_, ("SET search_path TO \"" + kProject + "\"").c_str()));
    Checked(PQprepare(conn_, "update", JoinedUpdateText().c_str(), 0, nullptr));
  }
  ~BarePostgres() override { PQfinish(conn_); }
  void Flush(int round) override {
    constexpr int kWidth = kPoints + 1;
    std::vector<std::string> values(kBatch * kWidth);
    std::vector<const char*> params(kBatch * kWidth);
    Checked(PQexec(conn_, "BEGIN"));
    for (int from = 0; from < kRecords; from += kBatch) {
      for (int r = from; r < from + kBatch; ++r) {
        const int at = (r - from) * kWidth;
        values[at] = RecordId(r);
        for (int t = 0; t < kPoints; ++t) values[at + 1 + t] = std::to_string(Value(round, r, t));
      }
      for (size_t i = 0; i < values.size(); ++i) params[i] = values[i].c_str();
      Checked(PQexecPrepared(conn_, "update", kBatch * kWidth, params.data(), nullptr, nullptr, 0));
    }
    Checked(PQexec(conn_, "COMMIT"));
  }

 private:
  void Checked(PGresult* r) {
    const ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  PGconn* conn_;
};

std::shared_ptr<db::Client> ClientOf(bool postgres, const std::string& path) {
  return postgres ? bench_sql::PostgresClient(std::getenv("SQL_LOG") ? 4 : 1) : bench_sql::Client(path, 1);
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double Seconds(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds();
  fn();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (std::getenv("CPU")) std::printf("  wall %.3f s, cpu %.3f s\n", wall, CpuSeconds() - cpu);
  return wall;
}

void RunEngine(bool postgres, int rounds) {
  const std::string dir = (std::filesystem::temp_directory_path() / "realtime-flush-bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/core.db";
  auto client = ClientOf(postgres, path);
  if (postgres) client->DropDB(kProject);
  client->CreateDB(kProject);
  const ctx::Context c;
  entity::TableDesc table{"m1", {}, {}};
  table.columns.push_back({.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true});
  for (int t = 0; t < kPoints; ++t) table.columns.push_back({.name = "t" + std::to_string(t), .type = entity::ColumnType::kDouble});
  client->UpdateTable(c, kProject, "m1", table);
  for (int from = 0; from < kRecords; from += kBatch) {
    std::vector<db::Record> rows;
    for (int r = from; r < from + kBatch; ++r) {
      entity::Row row;
      row.Set("id", RecordId(r));
      rows.push_back({row});
    }
    client->Create(c, kProject, "m1", &rows);
  }
  std::unique_ptr<Bare> bare;
  if (postgres) {
    bare = std::make_unique<BarePostgres>();
  } else {
    // The project's tables live in its own file beside the configured one.
    bare = std::make_unique<BareSqlite>(db::SqliteProjectFile(path, kProject));
  }
  auto pending = std::make_shared<realtime::flush::Pending>();
  realtime::flush::Flusher flusher(record::face::NewPointWrites(client), pending, nullptr, kBatch);
  const double idle = bench_memory::StatusMiB("VmRSS");
  double after_flush = 0;
  std::vector<double> service, bared, ratio;  // values/s per round
  const char* engine = postgres ? "PostgreSQL" : "SQLite";
  constexpr double kValues = double(kRecords) * kPoints;
  for (int round = 1; round <= rounds; ++round) {
    // Queued as the "data" handler queues them, before the run's clock starts.
    for (int r = 0; r < kRecords; ++r) {
      for (int t = 0; t < kPoints; ++t) {
        const std::string tag = "t" + std::to_string(t);
        pending->AddPoint({kProject, "m1", RecordId(r), tag, tag, {Value(round * 2, r, t), false}, 100});
      }
    }
    const double s = Seconds([&] { flusher.Run(100); });
    after_flush = bench_memory::StatusMiB("VmRSS");
    const double b = Seconds([&] { bare->Flush(round * 2 + 1); });
    if (pending->size() != 0) throw std::runtime_error("values left pending");
    service.push_back(kValues / s);
    bared.push_back(kValues / b);
    ratio.push_back(b / s);
    std::printf("%-10s round %d: flush %8.0f values/s, bare %8.0f values/s, ratio %.2f\n", engine, round, service.back(),
                bared.back(), ratio.back());
  }
  const auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char out[96];
    std::snprintf(out, sizeof out, "%.0f / %.0f / %.0f", v.front(), v[v.size() / 2], v.back());
    return std::string(out);
  };
  const auto spread2 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char out[96];
    std::snprintf(out, sizeof out, "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
    return std::string(out);
  };
  std::printf("%-10s min/median/max over %d rounds: flush %s values/s, bare %s values/s, ratio %s; RSS idle %.1f MiB, "
              "after the flush %.1f MiB (+%.1f), after the bare side %.1f MiB\n",
              engine, rounds, spread(service).c_str(), spread(bared).c_str(), spread2(ratio).c_str(), idle, after_flush,
              after_flush - idle, bench_memory::StatusMiB("VmRSS"));
  std::fflush(stdout);
  bare.reset();
  if (postgres) client->DropDB(kProject);
  client->Close();
  std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
  const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 5;
  RunEngine(false, rounds);
  if (std::getenv("CORE_TEST_POSTGRES")) {
    RunEngine(true, rounds);
  } else {
    std::printf("PostgreSQL skipped: CORE_TEST_POSTGRES is unset\n");
  }
  return 0;
}
