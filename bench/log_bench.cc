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
#include "bench/log_page.h"
#include "bench/sql_statements.h"
#include "core/oplog/entries/logic_impl.h"
#include "lib/db/client.h"
#include "lib/db/sqlite_files.h"
#include "lib/json/json.h"

namespace {

constexpr int kEntries = 10000;  // of the list page's log
using bench_log::Fixture;
using bench_log::kProject;
using bench_log::Restricted;
using BareStatements = bench_log::BareStatements<bench_sql::BareSqlite>;
using bench_log::EntriesOver;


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

using bench_log::kPage;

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


void BM_LogPageBare(benchmark::State& state) {
  Fixture& f = Shared();
  BareStatements bare(db::SqliteProjectFile(f.path, kProject));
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
  BareStatements bare(db::SqliteProjectFile(f.path, kProject));
  std::vector<std::string> binds;
  const std::string where = bench_log::RestrictedWhere(&binds);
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
  BareStatements bare(db::SqliteProjectFile(f.path, kProject));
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
