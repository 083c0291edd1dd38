// The workbook import of 10,000 rows through its route (POST
// "/core/t/:table/d/import/excel/false/false" on loopback HTTP, the service's own modules,
// real Redis and mosquitto) beside the same 10,000 records written by the batch create route
// alone (POST "/core/t/:table/d/many", 1,000 records a call), on SQLite (argument 0) and
// PostgreSQL (argument 1). The model has ten properties of mixed kinds, one of them unique;
// no row updates a record. Each run reports rows per second and the peak resident set above
// what the process held before it ("peak_MiB_above_idle"). At start it prints the statements
// per row of each side, counted from the SQL log of a service logging them all over an
// import of 500 rows and the same 500 records in one batch (CORE_BENCH_SHOW_SQL=1 prints
// them). Needs CORE_TEST_REDIS and
// CORE_TEST_MQTT; the PostgreSQL runs need CORE_TEST_POSTGRES.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/loopback_client.h"
#include "bench/served_chain.h"
#include "bench/process_memory.h"
#include "bench/sql_statements.h"
#include "core/app/served_test_support.h"
#include "core/model/reads.h"
#include "lib/context/context.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/db/settings.h"
#include "lib/entity/kinds.h"
#include "lib/entity/schema.h"
#include "lib/json/json.h"
#include "lib/mq/factory.h"
#include "lib/mq/settings.h"
#include "lib/redis/factory.h"
#include "lib/redis/settings.h"
#include "lib/xlsx/testing/compose.h"

namespace {

// The project that every Chain creates. On PostgreSQL the constructor first drops whatever holds
// this name, so it must not match a project worth keeping.
constexpr const char* kProject = "bench";
constexpr int kRows = 10000;
// Has to divide kRows evenly, because BatchBodies fills each body to this size.
constexpr int kPerCall = 1000;
// The titles here have to match the title row in Workbook, and the enum titles 开 and 关 are what
// Cells writes for the stored values on and off. Since name is unique, the same rows can be
// written again only after Chain::Clear.
constexpr const char* kModel = R"({"id":"lots","title":"Lots","schema":{"properties":{
    "name":{"type":"string","title":"名称","unique":true},
    "code":{"type":"string","title":"编码"},
    "amount":{"type":"number","title":"数量"},
    "ratio":{"type":"number","title":"比例","dbType":"Double"},
    "on":{"type":"boolean","title":"开启"},
    "day":{"type":"string","title":"日期","format":"date"},
    "mode":{"type":"string","title":"模式","fieldType":"select","enum1":["on","off"],"enum_title1":["开","关"]},
    "note":{"type":"string","title":"备注"},
    "level":{"type":"number","title":"等级"},
    "site":{"type":"string","title":"地点"}}}})";

const std::set<std::string> kModules = {"路由",     "设置",     "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储",
                                        "记录读取", "用户",     "角色",         "数据权限", "模型",     "数据查询",
                                        "数据写入", "数据导入", "数据接口"};

// The values double as benchmark arguments and are cast back from state.range(0).
enum Engine : int { kSQLite = 0, kPostgres = 1 };

// Pads to seven digits, so 42 gives "0000042" and the names keep one length over all the rows used
// here. Sixteen bytes hold any 32-bit int with its sign and the final zero.
std::string Number(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%07d", i);
  return text;
}

// One running service with its database and a client signed in as root. The folder and the project
// name are fixed, so only one Chain may exist at a time, across processes too.
struct Chain {
  std::string dir;
  std::shared_ptr<db::Client> client;
  std::unique_ptr<app::testing::ServedModules> served;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<bench_chain::LoopbackClient> caller;

  // Timed runs keep the default log level; PrintStatements passes 4 so that the SQL statements
  // reach the log it counts.
  explicit Chain(Engine engine, int64_t log_level = 1) {
    dir = (std::filesystem::temp_directory_path() / "record-import-bench").string();
    // Clears what a run that ended before its destructor left behind, the SQLite file included;
    // the PostgreSQL counterpart is the DropDB below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    if (engine == kPostgres) {
      s.db_type = "postgres";
      s.postgres = db::testing::PostgresSettings(std::getenv("CORE_TEST_POSTGRES"));
    } else {
      s.db_type = "sqlite3";
      s.sqlite3.path = dir + "/core.db";
    }
    s.max_open_conns = 4;
    s.max_idle_conns = 4;
    s.log_level = log_level;
    client = db::NewClient(s);
    if (engine == kPostgres) client->DropDB(kProject);
    client->CreateDB(kProject);
    served = std::make_unique<app::testing::ServedModules>(client, redisdb::NewClient(bench_chain::RedisOfEnv()),
                                                           mq::NewMQ(bench_chain::BrokerOfEnv("import-bench")), kModules);
    const ctx::Context c;
    std::vector<db::Record> root = {{entity::UserSchema().ToEntity(json::object{{"id", "root"}, {"name", "root"}}),
                                     &entity::UserSchema().Table()}};
    client->Save(c, kProject, entity::UserSchema().TableName(), &root);
    client->UpdateTable(c, kProject, entity::SettingSchemaNoStruct().TableName(),
                        entity::SettingSchemaNoStruct().Table());
    // The definition is used twice: saved as the model's row in "table", then handed to
    // WidenRecordTable for "lots". The row goes in through the client and not through a route, so
    // the record table is fitted to the model by an explicit call.
    const json::object def = json::Parse(kModel).as_object();
    std::vector<db::Record> row = {{entity::TableSchema().ToEntity(def), &entity::TableSchema().Table()}};
    client->Save(c, kProject, "table", &row);
    served->graph->Use<model::store::RecordLayouts>()->WidenRecordTable(kProject, "lots", def);
    // Needs the served modules, which issue the token, so this and the caller come last.
    headers = {{"x-request-project", kProject}, {"Authorization", "Bearer " + served->TokenOf(kProject, "root")}};
    caller = std::make_unique<bench_chain::LoopbackClient>(served->http->port());
  }
  // Takes things down in reverse order of use: the caller's connection, the modules that use the
  // database client, the client itself, and last the files it had open.
  ~Chain() {
    caller.reset();
    served.reset();
    client->Close();
    std::filesystem::remove_all(dir);
  }

  // The records and their per-asset rows removed between runs.
  void Clear() {
    const ctx::Context c;
    db::QueryOption all;
    all.filter = json::object{{"id", json::object{{"$ne", ""}}}};
    // Each pass sends the same names from n0000000 on, which the unique property would refuse if
    // the old records stayed. Only these two tables are emptied; rows written elsewhere add up
    // over the passes.
    client->DeleteFilter(c, kProject, "lots", all);
    client->DeleteFilter(c, kProject, "table_record", all);
  }

  // Returns the failure text, empty when the request succeeded. The headers are copied because the
  // content type differs between the two routes.
  std::string Call(const std::string& path, const std::string& type, const std::string& body) {
    auto h = headers;
    h.emplace_back("Content-Type", type);
    return caller->Send("POST", path, h, body).Failure();
  }
};

// The cells of row i, in the order of the title row.
std::vector<std::string> Cells(int i) {
  // Row 3 gives n0000003, C3, 3, 2.5, 是, 2024/01/05, 开, 备注文字, 3, 一号车间. BatchBodies writes the same
  // record as stored values (true, 2024-01-05, on), so a change here needs its match there.
  return {"n" + Number(i), "C" + std::to_string(i % 97), std::to_string(i), "2.5", i % 2 ? "是" : "否",
          "2024/01/05",   i % 2 ? "开" : "关",         "备注文字",         std::to_string(i % 10), "一号车间"};
}

std::string Workbook(int rows = kRows) {
  // A heading row with a single cell comes first, then the title row, then the data.
  std::vector<std::vector<std::string>> sheet = {
      {"导入"}, {"名称", "编码", "数量", "比例", "开启", "日期", "模式", "备注", "等级", "地点"}};
  for (int i = 0; i < rows; ++i) sheet.push_back(Cells(i));
  return xlsx::testing::TextWorkbook({{"数据", sheet}});
}

// The boundary is repeated in the Content-Type of both import calls and must stay equal to it. The
// line break before the closing boundary belongs to the delimiter, not to the workbook.
std::string Multipart(const std::string& workbook) {
  return "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"lots.xlsx\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         workbook + "\r\n--b0undary--\r\n";
}

// Splits the rows into JSON arrays, one per call: 10,000 rows at 1,000 a call give ten bodies, the
// second starting at n0001000.
std::vector<std::string> BatchBodies(int rows = kRows, int per_call = kPerCall) {
  std::vector<std::string> bodies;
  for (int from = 0; from < rows; from += per_call) {
    std::string body = "[";
    // Runs a full per_call without looking at rows, so rows must be a multiple of it: 2,500 at
    // 1,000 would yield 3,000 records.
    for (int i = from; i < from + per_call; ++i) {
      body += (i > from ? "," : "") + std::string(R"({"name":"n)") + Number(i) + R"(","code":"C)" +
              std::to_string(i % 97) + R"(","amount":)" + std::to_string(i) + R"(,"ratio":2.5,"on":)" +
              (i % 2 ? "true" : "false") + R"(,"day":"2024-01-05","mode":")" + (i % 2 ? "on" : "off") +
              R"(","note":"备注文字","level":)" + std::to_string(i % 10) + R"(,"site":"一号车间"})";
    }
    bodies.push_back(body + "]");
  }
  return bodies;
}

// Expects idle in MiB, read just before the peak was reset. Two iterations count as 20,000 rows,
// which kIsRate divides by the measured time.
void Report(benchmark::State& state, double idle) {
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRows),
                                                    benchmark::Counter::kIsRate);
  state.counters["peak_MiB_above_idle"] = bench_memory::StatusMiB("VmHWM") - idle;
}

void BM_ImportThroughTheRoute(benchmark::State& state) {
  Chain chain(static_cast<Engine>(state.range(0)));
  const std::string body = Multipart(Workbook());
  // Read after the chain and the upload are built, so both count as idle. The client lives in this
  // process, so its memory while sending is part of the peak.
  const double idle = bench_memory::StatusMiB("VmRSS");
  bench_memory::ResetPeak();
  for (auto _ : state) {
    const std::string failure =
        chain.Call("/core/t/lots/d/import/excel/false/false", "multipart/form-data; boundary=b0undary", body);
    // Leaves before Report, so a failed run shows an error and no rate.
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    // Keeps the deletion out of the time; the peak resident set still covers it.
    state.PauseTiming();
    chain.Clear();
    state.ResumeTiming();
  }
  Report(state, idle);
  state.counters["upload_MiB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
}

void BM_BatchCreateThroughTheRoute(benchmark::State& state) {
  Chain chain(static_cast<Engine>(state.range(0)));
  const std::vector<std::string> bodies = BatchBodies();
  const double idle = bench_memory::StatusMiB("VmRSS");
  bench_memory::ResetPeak();
  for (auto _ : state) {
    // One iteration is all ten calls, one after another on the same client, to equal the rows of
    // one import.
    for (const auto& body : bodies) {
      const std::string failure = chain.Call("/core/t/lots/d/many", "application/json", body);
      if (!failure.empty()) return state.SkipWithError(failure.c_str());
    }
    state.PauseTiming();
    chain.Clear();
    state.ResumeTiming();
  }
  Report(state, idle);
}

// Real time is used because the work happens on the service's threads, which the CPU time of the
// benchmark's thread would miss.
BENCHMARK(BM_ImportThroughTheRoute)->Arg(kSQLite)->Arg(kPostgres)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchCreateThroughTheRoute)->Arg(kSQLite)->Arg(kPostgres)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statements per row of each side, from the SQL log of a service logging them all;
// each side runs once before it is counted, so one-time work (table checks) is left out.
void PrintStatements(Engine engine) {
  constexpr int kCounted = 500;
  Chain chain(engine, 4);
  const std::string workbook = Multipart(Workbook(kCounted));
  // With per_call equal to rows there is a single body, so front() holds all 500 records.
  const std::string batch = BatchBodies(kCounted, kCounted).front();
  const auto import = [&] {
    chain.Call("/core/t/lots/d/import/excel/false/false", "multipart/form-data; boundary=b0undary", workbook);
  };
  const auto create = [&] { chain.Call("/core/t/lots/d/many", "application/json", batch); };
  double per_row[2];
  int side = 0;
  // The order fixes the slots: per_row[0] is the import and per_row[1] the batch create, as the
  // last line prints them.
  for (const auto& run : {std::function<void()>(import), std::function<void()>(create)}) {
    bench_sql::Statements(run);
    // The uncounted run wrote the same unique names, so they must go before the counted one.
    chain.Clear();
    const std::vector<std::string> sent = bench_sql::Statements(run);
    if (std::getenv("CORE_BENCH_SHOW_SQL")) {  // the statements themselves, to stderr
      for (const auto& line : sent) std::fprintf(stderr, "  %.160s\n", line.c_str());
    }
    // 1,000 statements over 500 rows give 2.00, while 5 give 0.01.
    per_row[side++] = static_cast<double>(sent.size()) / kCounted;
    chain.Clear();
  }
  std::fprintf(stderr, "statements per row (%s, %d rows): import %.2f, batch create %.2f\n",
               engine == kPostgres ? "postgres" : "sqlite", kCounted, per_row[0], per_row[1]);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the benchmark flags are read, so the counts are printed whatever filter is given.
  // They go to stderr, apart from the results on stdout.
  if (std::getenv("CORE_TEST_REDIS") && std::getenv("CORE_TEST_MQTT")) {
    PrintStatements(kSQLite);
    if (std::getenv("CORE_TEST_POSTGRES")) PrintStatements(kPostgres);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
