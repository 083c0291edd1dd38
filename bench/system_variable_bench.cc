// System variables on SQLite: the list of 1,000 variables with their values through the
// variable logic (GET "/core/systemVariable" without a query), beside the same statement on
// the sqlite3 C API; and the import of a workbook of 1,000 variables (each row checked,
// inserted, logged, and announced on "logHandle" and "systemvariable" when CORE_TEST_MQTT
// names a broker), beside the same inserts of the variables and their log entries, each
// its own commit, on the sqlite3 C API. Rows per second are reported.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_sqlite.h"
#include "bench/sql_statements.h"
#include "bench/test_broker.h"
#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"
#include "core/system_variable/logic_impl.h"
#include "core/system_variable/workbook/workbook.h"
#include "lib/entity/kinds.h"
#include "lib/xlsx/testing/compose.h"
#include "lib/db/sqlite_files.h"

namespace {

constexpr int kVariables = 1000;
const std::string kDir = (std::filesystem::temp_directory_path() / "system-variable-bench").string();


struct Bench {
  std::string path = kDir + "/core.db";
  std::shared_ptr<db::Client> client;
  std::shared_ptr<mq::MQ> broker = bench_mq::TestBroker();
  std::shared_ptr<system_variable::logic::Variables> variables;
  system_variable::logic::WorkbookDeps workbooks;
  std::string workbook = kDir + "/variables.xlsx";

  Bench() {
    std::filesystem::remove_all(kDir);
    std::filesystem::create_directories(kDir);
    client = bench_sql::Client(path);
    system_variable::logic::Deps d;
    d.store = system_variable::store::NewSystemVariable(client);
    d.log = oplog::logic::NewWriter(client, oplog::logic::NewLog(client), broker);
    d.broker = broker;
    variables = std::make_shared<system_variable::logic::Variables>(std::move(d));
    workbooks.variables = variables;
    workbooks.store = system_variable::store::NewSystemVariable(client);
    workbooks.log = oplog::logic::NewWriter(client, oplog::logic::NewLog(client), broker);
    std::vector<std::vector<std::string>> rows = {{"系统变量名称", "系统变量编号", "系统变量类型", "系统变量值"}};
    for (int i = 0; i < kVariables; ++i) {
      rows.push_back({"变量" + std::to_string(i), "v" + std::to_string(i), i % 2 ? "number" : "string",
                      i % 2 ? std::to_string(i) + ".5" : "班次" + std::to_string(i)});
    }
    std::ofstream(workbook, std::ios::binary) << xlsx::testing::TextWorkbook({{"Sheet1", rows}});
  }
  ~Bench() {
    client->Close();
    std::filesystem::remove_all(kDir);
  }
};

Bench& Shared() {
  static Bench b;
  return b;
}

const std::string kProject = "svbench";

// Every run creates its 1,000 variables: the table is emptied before each.
void BM_ImportWorkbookThroughLogic(benchmark::State& state) {
  Bench& b = Shared();
  bench_sql::BareSqlite bare(db::SqliteProjectFile(b.path, kProject));
  system_variable::logic::Caller caller{"root", "10.0.0.1", "user"};
  for (auto _ : state) {
    state.PauseTiming();
    bare.Rows(R"(DELETE FROM "system_variable")");
    state.ResumeTiming();
    const json::object result =
        system_variable::logic::ImportExcel(b.workbooks, ctx::Context(), kProject, caller, "", b.workbook);
    if (result.at("successCount").to_number<int64_t>() != kVariables) state.SkipWithError("not every row written");
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kVariables, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportWorkbookThroughLogic)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The variables and their log entries inserted one commit each, under ids of their own,
// into the tables the import made.
void BM_ImportInsertsBare(benchmark::State& state) {
  Bench& b = Shared();
  bench_sql::BareSqlite bare(db::SqliteProjectFile(b.path, kProject));
  int run = 0;
  for (auto _ : state) {
    ++run;
    for (int i = 0; i < kVariables; ++i) {
      const std::string id = "bare" + std::to_string(run) + "-" + std::to_string(i);
      bare.Rows(R"(INSERT INTO "system_variable" ("id","name","uid","type","value") VALUES (?,?,?,?,?))",
                {id, "名" + id, id, "string", "班次"});
      bare.Rows(R"(INSERT INTO "log" ("id","remoteAddr","time","type","message","user","data") VALUES (?,?,?,?,?,?,?))",
                {"log" + id, "10.0.0.1", "2026-12-16 09:00:00+00:00", "系统变量增加", "系统变量增加", "root",
                 R"({"name":"名"})"});
    }
    state.PauseTiming();
    bare.Rows(R"(DELETE FROM "system_variable" WHERE "id" LIKE 'bare%')");
    state.ResumeTiming();
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kVariables, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportInsertsBare)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The list of all 1,000 variables the import wrote, beside the one statement on sqlite3.
void BM_ListThroughLogic(benchmark::State& state) {
  Bench& b = Shared();
  for (auto _ : state) {
    system_variable::logic::Page page = b.variables->Query(ctx::Context(), kProject, db::QueryOption());
    if (page.docs.size() != kVariables) state.SkipWithError("wrong list");
    benchmark::DoNotOptimize(page);
  }
  state.counters["lists/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  auto logged = bench_sql::Client(b.path, 4);
  auto reads = system_variable::logic::NewSystemVariables(logged);
  reads->Query(ctx::Context(), kProject, db::QueryOption());
  state.counters["statements"] = static_cast<double>(
      bench_sql::Statements([&] { reads->Query(ctx::Context(), kProject, db::QueryOption()); }).size());
  logged->Close();
}
BENCHMARK(BM_ListThroughLogic)->Unit(benchmark::kMillisecond);

void BM_ListBare(benchmark::State& state) {
  bench_sql::BareSqlite bare(db::SqliteProjectFile(Shared().path, kProject));
  for (auto _ : state) {
    json::array docs;
    for (const auto& r : bare.Rows(R"(SELECT "id","name","uid","type","value","catalog","createTime","updateTime")"
                                   R"( FROM "system_variable")")) {
      json::object d{{"id", r[0]}, {"name", r[1]}, {"uid", r[2]}, {"type", r[3]}};
      d["value"] = r[3] == "number" ? json::value(std::stod(r[4])) : json::value(r[4]);
      docs.push_back(std::move(d));
    }
    if (docs.size() != kVariables) state.SkipWithError("wrong list");
    benchmark::DoNotOptimize(docs);
  }
  state.counters["lists/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListBare)->Unit(benchmark::kMillisecond);

}  // namespace
