// The time-series reads and writes, each beside the same work sent bare to influxd:
// - a history query of one data point over 1,000, 10,000 and 100,000 points through the
//   whole chain (POST "/core/data/query" on loopback, the token check, a restricted user's
//   narrowing to the records he is granted, the statement built, the answer streamed in and
//   every value converted and rounded), beside the same InfluxQL text sent to influxd with
//   libcurl and its answer read whole; alternating rounds, "service_over_bare" the chain's
//   share of the bare throughput, "service_cpu_us_per_value" the process's CPU per answered
//   value beyond what the bare side spends (the client reads both answers, so the
//   difference is the service's own);
// - 100,000 points through the logic's batched write (batches of 1,000 rows encoded as line
//   protocol and posted by the client), beside the same points as prepared line-protocol
//   batches posted with libcurl; alternating rounds, "service_over_bare" the share of the
//   bare rate.
// - a restricted reader's typical item (two bounds, a tag equality, a regular expression, a
//   time group) through the whole chain, beside the same chain handed its statement
//   ready-made; alternating rounds, "parsing_ratio" the share the reading of the item keeps;
// Each iteration prints its figures as it ends; the counters are each figure's min, median
// and max over the iterations.
// Needs influxd, Redis and the broker (CORE_TEST_INFLUXDB, CORE_TEST_REDIS, CORE_TEST_MQTT).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bare_beast.h"
#include "bench/served_chain.h"
#include "core/app/config.h"
#include "core/model/reads.h"
#include "core/timeseries/influxql/builder.h"
#include "core/timeseries/logic_impl.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/json/json.h"
#include "lib/tsdb/factory.h"
#include "lib/tsdb/settings.h"
#include "lib/tsdb/tsdb.h"

namespace {

const std::string kProject = "tsbench";
constexpr int kPoints = 10000;       // of the queried record's data point (unless the run names its count)
constexpr int kWritePoints = 100000;
constexpr int64_t kStartMs = 1672531200000;  // 2023-01-01T00:00:00Z

const std::set<std::string> kModules = {"路由", "时序客户端", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储",
                                        "部门存储", "部门记录读取", "用户存储", "记录读取", "角色", "部门",
                                        "数据权限", "操作日志", "用户", "模型", "数据查询", "时序数据"};

constexpr const char* kModel = R"({"id":"m","title":"泵","function":["device"],"creator":{"id":"root"},
    "schema":{"properties":{"name":{"type":"string"}}},"device":{"tags":[{"id":"p1","fixed":2}]}})";

// The item the reader sends: one data point of r1 over the whole stretch.
constexpr const char* kItems = R"([{"tableId":"m","id":"r1","fields":["p1"],"where":["time >= '2023-01-01T00:00:00Z'"]}])";

// The figures of each iteration, printed as it ends; Report sets "<figure>_min",
// "_median" and "_max" over the iterations.
class Figures {
 public:
  Figures(benchmark::State& state, std::string run) : state_(state), run_(std::move(run)) {}

  void Add(const std::string& name, double value) {
    if (!seen_.count(name)) order_.push_back(name);
    seen_[name].push_back(value);
  }
  void EndIteration() {
    std::printf("%s iteration %zu:", run_.c_str(), ++iterations_);
    for (const auto& name : order_) std::printf(" %s=%.4g", name.c_str(), seen_[name].back());
    std::printf("\n");
    std::fflush(stdout);
  }
  void Report() {
    for (const auto& name : order_) {
      std::vector<double> v = seen_[name];
      std::sort(v.begin(), v.end());
      state_.counters[name + "_min"] = v.front();
      state_.counters[name + "_median"] = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
      state_.counters[name + "_max"] = v.back();
    }
  }

 private:
  benchmark::State& state_;
  std::string run_;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<double>> seen_;
  size_t iterations_ = 0;
};

bool InfluxReady(benchmark::State& state) {
  if (std::getenv("CORE_TEST_INFLUXDB")) return true;
  state.SkipWithError("CORE_TEST_INFLUXDB is needed");
  return false;
}
std::string InfluxBase() { return std::string("http://") + std::getenv("CORE_TEST_INFLUXDB"); }

std::string Escape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), int(text.size()));
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

settings::TSDB StoreSettings(const std::string& database) {
  settings::TSDB s;
  s.db_name = database;
  s.influx.addr = InfluxBase();
  return s;
}

// One point a second from kStartMs of p1 for the record.
std::vector<tsdb::Row> Points(const std::string& record, int count, double scale) {
  std::vector<tsdb::Row> rows;
  rows.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    tsdb::Row row;
    row.table_name = "m";
    row.ts = std::chrono::system_clock::time_point(std::chrono::milliseconds(kStartMs + int64_t(i) * 1000));
    row.tags = {{"id", record}};
    row.fields = {{"p1", scale * i + 0.123456}};
    rows.push_back(std::move(row));
  }
  return rows;
}

void SaveRows(db::Client& db, const std::string& table, const entity::TableDesc& desc, std::vector<entity::Row> rows) {
  std::vector<db::Record> records;
  for (auto& r : rows) records.push_back({std::move(r), &desc});
  db.Save(ctx::Context(), kProject, table, &records);
}

// The model, its three records, the reader u1 granted r1 and r3, and `points` points of r1
// and of r2 in the database. False (the state told why) when the model is refused.
bool SeedHistory(benchmark::State& state, bench_chain::ServedChain& chain, const std::string& database,
                 int points = kPoints) {
  const ctx::Context c;
  db::Client& db = *chain.client;
  // The tables a registered project has that a history query reads (the model's read looks
  // up its dashboards).
  for (const entity::Schema* kind : {&entity::UserSchema(), &entity::DeptSchemaNoStruct(), &entity::UserDept(),
                                     &entity::RoleSchema(), &entity::UserRole(), &entity::LogSchema(),
                                     &entity::TableDashboard(), &entity::DashboardSchema()}) {
    db.UpdateTable(c, kProject, kind->TableName(), kind->Table());
  }
  // The reader is granted r1 and r3 of the model; r2 is another's. The root user, the
  // model's creator, has his row as in a registered project.
  SaveRows(db, "user", entity::UserSchema().Table(),
           {entity::UserSchema().ToEntity(json::Parse(R"({"id":"u1","name":"u1","tableDataSetting":[{"table":{"id":"m"},
               "selectRecord":[{"id":"r1"},{"id":"r3"}]}]})").as_object()),
            entity::UserSchema().ToEntity(json::Parse(R"({"id":"root","name":"root"})").as_object())});
  if (const std::string failure = chain.Call("POST", "/core/t/schema", "root", kModel); !failure.empty()) {
    state.SkipWithError(("the model: " + failure).c_str());
    return false;
  }
  const json::object model = json::Parse(kModel).as_object();
  auto layouts = chain.served->graph->Use<model::store::RecordLayouts>();
  layouts->WidenRecordTable(kProject, "m", model);
  auto layout = layouts->RecordLayout(kProject, model);
  for (const char* id : {"r1", "r2", "r3"}) {
    std::vector<db::Record> r{{entity::RowFromJson(*layout, json::object{{"id", id}, {"name", id}}), layout.get()}};
    db.Save(c, kProject, "m", &r);
  }
  const std::shared_ptr<tsdb::TSDB> store = chain.served->graph->tsdb;
  store->Query(kProject, "CREATE DATABASE \"" + database + "\"");
  for (const char* id : {"r1", "r2"}) {
    const std::vector<tsdb::Row> rows = Points(id, points, id[1] == '1' ? 0.5 : 7);
    for (size_t at = 0; at < rows.size(); at += 1000) {
      const size_t end = std::min(rows.size(), at + 1000);
      store->Write(kProject, std::vector<tsdb::Row>(rows.begin() + long(at), rows.begin() + long(end)));
    }
  }
  return true;
}

// The plan the service builds for the reader's first item: narrowed to his records.
timeseries::influxql::Plan ReaderPlan(const char* items) {
  std::vector<json::object> narrowed{json::Parse(items).as_array().at(0).as_object()};
  narrowed[0]["andDataId"] = json::array{"r1", "r3"};
  timeseries::influxql::Options options;
  options.project = kProject;
  options.points["m"] = {"p1"};
  return timeseries::influxql::BuildPlan(narrowed, options);
}

void BM_HistoryQuery(benchmark::State& state) {
  if (!bench_chain::Ready(state) || !InfluxReady(state)) return;
  const int points = int(state.range(0));
  const std::string database = "tsbench" + crypto::NewObjectID();
  bench_chain::ServedChain chain("timeseries_bench", kProject, 0, kModules, [&](app::config::Config& s) {
    s.app.tsdb = StoreSettings(database);
  });
  if (!SeedHistory(state, chain, database, points)) return;
  const std::shared_ptr<tsdb::TSDB> store = chain.served->graph->tsdb;
  // The text the service sends for the reader: the item narrowed to his records.
  const std::string text = ReaderPlan(kItems).runs.at(0).text;

  bench_beast::Client service("POST", chain.served->http->Url("/core/data/query"),
                              {"Authorization: Bearer " + chain.TokenOf("u1"), "x-request-project: " + kProject}, kItems);
  bench_beast::Client bare("GET", InfluxBase() + "/query?db=" + Escape(database) + "&q=" + Escape(text), {});
  if (!service.Call(state) || !bare.Call(state)) return;
  const json::value answer = json::Parse(service.last().body);
  const size_t values = answer.at("results").at(0).at("series").at(0).at("values").as_array().size();
  if (values != size_t(points)) {
    state.SkipWithError(("the service answered " + std::to_string(values) + " values").c_str());
    return;
  }
  // Alternating rounds, with the process's CPU (the service's threads and the client's) on
  // each side; about 50,000 values a side and round.
  using Clock = std::chrono::steady_clock;
  const int rounds = 6, calls_per_round = std::clamp(50000 / points, 1, 20);
  Figures figures(state, "BM_HistoryQuery/" + std::to_string(points));
  for (auto _ : state) {
    Clock::duration on_service{}, on_bare{};
    double cpu_service = 0, cpu_bare = 0;
    for (int r = 0; r < rounds; ++r) {
      for (auto [client, spent, cpu] : {std::tuple{&service, &on_service, &cpu_service}, std::tuple{&bare, &on_bare, &cpu_bare}}) {
        const auto start = Clock::now();
        const double cpu_start = bench_chain::ProcessCpuMs();
        for (int i = 0; i < calls_per_round; ++i) {
          if (!client->Call(state)) return;
        }
        *cpu += bench_chain::ProcessCpuMs() - cpu_start;
        *spent += Clock::now() - start;
      }
    }
    const double calls = rounds * calls_per_round;
    const double service_rate = calls / std::chrono::duration<double>(on_service).count();
    const double bare_rate = calls / std::chrono::duration<double>(on_bare).count();
    figures.Add("service_per_s", service_rate);
    figures.Add("bare_per_s", bare_rate);
    figures.Add("service_over_bare", service_rate / bare_rate);
    figures.Add("service_cpu_ms", cpu_service / calls);
    figures.Add("bare_cpu_ms", cpu_bare / calls);
    figures.Add("service_cpu_us_per_value", (cpu_service - cpu_bare) / calls / double(values) * 1000);
    figures.EndIteration();
  }
  figures.Report();
  state.counters["values"] = double(values);
  store->Query(kProject, "DROP DATABASE \"" + database + "\"");
}
BENCHMARK(BM_HistoryQuery)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A restricted reader's typical item: two bounds, a tag equality, a regular expression and
// a time group.
constexpr const char* kTypicalItems = R"~([{"tableId":"m","fields":["mean(p1)"],"group":["time(1m)"],
    "where":["time >= '2023-01-01T00:00:00Z'","time < '2023-01-01T02:46:40Z'","id = 'r1'","id =~ /^r[0-9]+$/"]}])~";

// The typical item through the whole chain, beside the same chain handed the statement
// ready-made (the builder's benchmark seam): alternating rounds, "parsing_ratio" the share
// of the ready-made throughput the whole chain keeps.
void BM_HistoryParsing(benchmark::State& state) {
  if (!bench_chain::Ready(state) || !InfluxReady(state)) return;
  const std::string database = "tsbench" + crypto::NewObjectID();
  bench_chain::ServedChain chain("timeseries_bench", kProject, 0, kModules, [&](app::config::Config& s) {
    s.app.tsdb = StoreSettings(database);
  });
  if (!SeedHistory(state, chain, database)) return;
  const timeseries::influxql::Plan ready = ReaderPlan(kTypicalItems);

  bench_beast::Client service("POST", chain.served->http->Url("/core/data/query"),
                              {"Authorization: Bearer " + chain.TokenOf("u1"), "x-request-project: " + kProject},
                              kTypicalItems);
  if (!service.Call(state)) return;
  const std::string parsed_answer = service.last().body;
  timeseries::influxql::bench_seam::SetReadyPlan(&ready);
  const bool same = service.Call(state) && service.last().body == parsed_answer;
  timeseries::influxql::bench_seam::SetReadyPlan(nullptr);
  if (!same) {
    state.SkipWithError("the ready-made statement answers otherwise");
    return;
  }
  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 6, kCalls = 20;
  Figures figures(state, "BM_HistoryParsing");
  for (auto _ : state) {
    Clock::duration on_parsed{}, on_ready{};
    for (int r = 0; r < kRounds; ++r) {
      for (bool seam : {false, true}) {
        timeseries::influxql::bench_seam::SetReadyPlan(seam ? &ready : nullptr);
        const auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
          if (!service.Call(state)) {
            timeseries::influxql::bench_seam::SetReadyPlan(nullptr);
            return;
          }
        }
        (seam ? on_ready : on_parsed) += Clock::now() - start;
      }
    }
    timeseries::influxql::bench_seam::SetReadyPlan(nullptr);
    const double calls = kRounds * kCalls;
    const double parsed_rate = calls / std::chrono::duration<double>(on_parsed).count();
    const double ready_rate = calls / std::chrono::duration<double>(on_ready).count();
    figures.Add("parsed_per_s", parsed_rate);
    figures.Add("ready_per_s", ready_rate);
    figures.Add("parsing_ratio", parsed_rate / ready_rate);
    figures.EndIteration();
  }
  figures.Report();
  chain.served->graph->tsdb->Query(kProject, "DROP DATABASE \"" + database + "\"");
}
BENCHMARK(BM_HistoryParsing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Posts prepared line-protocol batches, one kept-alive connection.
class BareWriter {
 public:
  explicit BareWriter(const std::string& database)
      : url_(InfluxBase() + "/write?db=" + Escape(database) + "&rp=autogen&precision=ms"), handle_(curl_easy_init()) {}
  ~BareWriter() { curl_easy_cleanup(handle_); }
  BareWriter(const BareWriter&) = delete;
  BareWriter& operator=(const BareWriter&) = delete;

  // False when influxd refused a batch.
  bool Post(const std::string& lines) {
    curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, lines.data());
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(lines.size()));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    long status = 0;
    if (curl_easy_perform(handle_) != CURLE_OK) return false;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status == 204;
  }

 private:
  std::string url_;
  CURL* handle_;
};

void BM_Write100k(benchmark::State& state) {
  if (!InfluxReady(state)) return;
  const std::string database = "tsbench" + crypto::NewObjectID();
  tsdb::Built built = tsdb::NewTSDB(StoreSettings(database));
  built.client->Query(kProject, "CREATE DATABASE \"" + database + "\"");
  timeseries::logic::Deps deps;
  deps.client = built.client;
  const timeseries::logic::TsdbLogic logic(std::move(deps));

  const std::vector<tsdb::Row> rows = Points("r1", kWritePoints, 0.25);
  // The same points as line protocol, in batches of 1,000.
  std::vector<std::string> batches;
  for (size_t at = 0; at < rows.size(); at += 1000) {
    std::string lines;
    for (size_t i = at; i < at + 1000; ++i) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rows[i].ts.time_since_epoch()).count();
      char value[32];
      std::snprintf(value, sizeof value, "%.17g", rows[i].fields.at("p1").as_double());
      lines += kProject + "_m,id=r1 p1=" + value + " " + std::to_string(ms) + "\n";
    }
    batches.push_back(std::move(lines));
  }
  BareWriter bare(database);

  using Clock = std::chrono::steady_clock;
  Figures figures(state, "BM_Write100k");
  for (auto _ : state) {
    Clock::duration on_service{}, on_bare{};
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      logic.SaveInflux(kProject, rows);
      on_service += Clock::now() - start;
      start = Clock::now();
      for (const auto& lines : batches) {
        if (!bare.Post(lines)) {
          state.SkipWithError("influxd refused a bare batch");
          return;
        }
      }
      on_bare += Clock::now() - start;
    }
    const double service_rate = 3.0 * kWritePoints / std::chrono::duration<double>(on_service).count();
    const double bare_rate = 3.0 * kWritePoints / std::chrono::duration<double>(on_bare).count();
    figures.Add("service_points_per_s", service_rate);
    figures.Add("bare_points_per_s", bare_rate);
    figures.Add("service_over_bare", service_rate / bare_rate);
    figures.EndIteration();
  }
  figures.Report();
  const auto stored = built.client->Query(kProject, "SELECT count(p1) FROM \"" + kProject + "_m\"");
  state.counters["stored"] = stored.at(0).series.at(0).values.at(0).at(1).to_number<double>();
  built.client->Query(kProject, "DROP DATABASE \"" + database + "\"");
  if (built.cleanup) built.cleanup();
}
BENCHMARK(BM_Write100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
