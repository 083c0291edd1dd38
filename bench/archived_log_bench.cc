// The archived log, 10,000 entries in "log_archive": a page of 50 with its users, model,
// records and departments through the retention logic (as GET "/core/archivedlog" runs it)
// for an administrator and for a restricted reader, with the statements each runs, beside
// the same statements on the engine's own API: on SQLite and the sqlite3 C API (argument
// 0), on PostgreSQL of CORE_TEST_POSTGRES and libpq (argument 1, skipped without it). The
// readers' login contexts are in the Redis of CORE_TEST_REDIS.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_postgres.h"
#include "bench/bare_sqlite.h"
#include "bench/log_page.h"
#include "bench/sql_statements.h"
#include "core/log_retention/logic_impl.h"
#include "core/log_retention/store.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/sqlite_files.h"
#include "lib/json/json.h"

namespace {

using bench_log::kPostgres;
using bench_log::kSQLite;
constexpr int kEntries = 10000;

bench_log::Fixture* FixtureOf(benchmark::State& state) {
  return bench_log::FixtureOf(state, kEntries, std::string(log_retention::store::kArchiveTable));
}

// The retention logic reading the archive through `readers` (the log's logic over it).
struct Archive {
  bench_log::Restricted readers;
  std::unique_ptr<log_retention::logic::CycleLogic> logic;

  bool Open(benchmark::State& state, bench_log::Fixture& f, std::shared_ptr<db::Client> client) {
    if (!readers.Open(state, f, client)) return false;
    log_retention::logic::Deps d;
    d.store = std::make_shared<log_retention::store::Cycle>(client, nullptr);
    d.archived = std::shared_ptr<const oplog::logic::Entries>(std::move(readers.entries));
    d.root_user = "root";
    logic = std::make_unique<log_retention::logic::CycleLogic>(std::move(d));
    return true;
  }
  log_retention::logic::ArchivedList Page(const std::string& reader) const {
    db::QueryOption q = db::QueryOption::FromJson(json::Parse(bench_log::kPage));
    return logic->QueryArcLogs(ctx::Context(), bench_log::kProject, reader, &q);
  }
};

void ThroughLogic(benchmark::State& state, const std::string& reader) {
  bench_log::Fixture* f = FixtureOf(state);
  if (!f) return;
  Archive archive;
  if (!archive.Open(state, *f, f->client)) return;
  for (auto _ : state) {
    auto list = archive.Page(reader);
    if (list.entries.size() != 50 || !list.entries[0].contains("tableData")) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(list);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  Archive logged;
  auto client = f->logged_client();
  logged.Open(state, *f, client);
  logged.Page(reader);
  const std::vector<std::string> statements = bench_sql::Statements([&] { logged.Page(reader); });
  if (std::getenv("LOG_BENCH_SQL")) {
    for (const auto& s : statements) std::fprintf(stderr, "%s\n", s.c_str());
  }
  state.counters["statements"] = static_cast<double>(statements.size());
  logged.logic.reset();
  client->Close();
}
void BM_ArchivedPageAdminThroughLogic(benchmark::State& state) { ThroughLogic(state, "adm"); }
void BM_ArchivedPageRestrictedThroughLogic(benchmark::State& state) { ThroughLogic(state, "bob"); }

// The reader's own statements first (the administrator's flag; the restricted reader's row
// and roles twice, the administrator check and his login context, then his departments),
// then the page: 9 and 13 statements.
template <class Bare>
void BareRun(benchmark::State& state, Bare& bare, bool restricted) {
  bare.table = std::string(log_retention::store::kArchiveTable);
  std::vector<std::string> binds;
  const std::string where = restricted ? bench_log::RestrictedWhere(&binds) : "";
  const std::string reader = restricted ? "bob" : "adm";
  for (auto _ : state) {
    if (restricted) {
      for (int i = 0; i < 2; ++i) {
        bare.Rows(R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {reader});
        bare.Rows(R"(SELECT * FROM "user_role" WHERE "userId" in (?) ORDER BY "id" asc)", {reader});
      }
      bare.Rows(R"(SELECT * FROM "user_dept" WHERE "userId" in (?))", {reader});
    } else {
      bare.Rows(R"(SELECT "isSuper" FROM "user" WHERE "id" = ?)", {reader});
    }
    json::array docs = bare.Page(50, 0, Bare::With::kAll, where, binds);
    if (docs.size() != 50) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(docs);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Bare(benchmark::State& state, bool restricted) {
  bench_log::Fixture* f = FixtureOf(state);
  if (!f) return;
  if (state.range(0) == kSQLite) {
    bench_log::BareStatements<bench_sql::BareSqlite> bare(db::SqliteProjectFile(f->path, bench_log::kProject));
    BareRun(state, bare, restricted);
  } else {
    bench_log::BareStatements<bench_sql::BarePostgres> bare(std::getenv("CORE_TEST_POSTGRES"), bench_log::kProject);
    BareRun(state, bare, restricted);
  }
}
void BM_ArchivedPageAdminBare(benchmark::State& state) { Bare(state, false); }
void BM_ArchivedPageRestrictedBare(benchmark::State& state) { Bare(state, true); }

const bool kRegistered = [] {
  for (int engine : {kSQLite, kPostgres}) {
    benchmark::RegisterBenchmark("BM_ArchivedPageAdminThroughLogic", BM_ArchivedPageAdminThroughLogic)->Arg(engine)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ArchivedPageAdminBare", BM_ArchivedPageAdminBare)->Arg(engine)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ArchivedPageRestrictedThroughLogic", BM_ArchivedPageRestrictedThroughLogic)->Arg(engine)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ArchivedPageRestrictedBare", BM_ArchivedPageRestrictedBare)->Arg(engine)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
