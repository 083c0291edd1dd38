// The one-time archive of 100,000 records, each with a per-asset row, through GET
// "/core/tabledataarchive/instantArchive" (loopback HTTP, the service's own modules, real
// Redis and mosquitto) beside the bare move of the same rows on the engine's own API
// (sqlite3, libpq, the MariaDB client): ids selected in pages of 1,000, and per page one
// transaction of INSERT … SELECT into the archive copy and "table_record_archive" and the
// DELETEs of the records, their per-asset rows and their parent links. Argument 0 SQLite,
// 1 PostgreSQL, 2 MariaDB. Both sides move rows of twin models ("lots" for the route,
// "vats" for the bare side) whose tables the service's layouts made alike, seeded the same
// way before each run (not timed). The route answers after 3 s while the run goes on in the
// background: the time runs from the call until the runner is idle. Run with
// --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true so that both sides
// alternate on the same load. Needs CORE_TEST_REDIS and CORE_TEST_MQTT; the server engines
// CORE_TEST_POSTGRES and CORE_TEST_MYSQL.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bare_mariadb.h"
#include "bench/bare_postgres.h"
#include "bench/bare_sqlite.h"
#include "bench/loopback_client.h"
#include "bench/served_chain.h"
#include "core/app/served_test_support.h"
#include "core/model/reads.h"
#include "core/record/archive/logic_impl.h"
#include "lib/context/context.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/db/settings.h"
#include "lib/entity/kinds.h"
#include "lib/entity/schema.h"
#include "lib/http/query_escape.h"
#include "lib/json/json.h"
#include "lib/mq/factory.h"
#include "lib/mq/settings.h"
#include "lib/redis/factory.h"
#include "lib/redis/settings.h"

namespace {

constexpr const char* kProject = "bench";
constexpr int kRecords = 100000;
constexpr int kBatch = 1000;  // the archive's ids per transaction
constexpr const char* kModelTemplate = R"({"id":"%s","title":"%s","schema":{"properties":{
    "name":{"type":"string","title":"名称"},"code":{"type":"string","title":"编码"},
    "level":{"type":"number","title":"等级"},"site":{"type":"string","title":"地点"}}}})";

const std::set<std::string> kModules = {"路由",     "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储",
                                        "记录读取", "用户", "角色",         "数据权限", "模型",     "数据查询",
                                        "数据写入", "数据接口", "表记录归档"};

enum Engine : int { kSQLite = 0, kPostgres = 1, kMariaDB = 2 };

const char* kEnvOf[] = {nullptr, "CORE_TEST_POSTGRES", "CORE_TEST_MYSQL"};

std::string Number(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%07d", i);
  return text;
}

json::object ModelOf(const std::string& id) {
  char text[512];
  std::snprintf(text, sizeof text, kModelTemplate, id.c_str(), id.c_str());
  return json::Parse(text).as_object();
}

// One connection of the engine's own API, with the engine's quoting of identifiers.
class Bare {
 public:
  Bare(Engine engine, const std::string& sqlite_path) : engine_(engine) {
    if (engine == kPostgres) {
      pg_ = std::make_unique<bench_sql::BarePostgres>(std::getenv(kEnvOf[kPostgres]), kProject);
    } else if (engine == kMariaDB) {
      maria_ = std::make_unique<bench_sql::BareMariaDB>(std::getenv(kEnvOf[kMariaDB]), kProject);
    } else {
      sqlite_ = std::make_unique<bench_sql::BareSqlite>(sqlite_path, bench_sql::BareSqlite::Statements::kKeptPrepared);
      Rows("PRAGMA busy_timeout = 10000");  // as the service's connections
    }
  }
  std::vector<std::vector<std::string>> Rows(const std::string& sql, const std::vector<std::string>& binds = {}) {
    if (pg_) return pg_->Rows(sql, binds);
    if (maria_) return maria_->Rows(sql, binds);
    return sqlite_->Rows(sql, binds);
  }
  std::string Quote(const std::string& name) const { return engine_ == kMariaDB ? "`" + name + "`" : '"' + name + '"'; }
  const char* Begin() const { return engine_ == kSQLite ? "BEGIN IMMEDIATE" : "BEGIN"; }

 private:
  Engine engine_;
  std::unique_ptr<bench_sql::BareSqlite> sqlite_;
  std::unique_ptr<bench_sql::BarePostgres> pg_;
  std::unique_ptr<bench_sql::BareMariaDB> maria_;
};

struct Chain {
  Engine engine;
  std::string dir;
  std::shared_ptr<db::Client> client;
  std::unique_ptr<app::testing::ServedModules> served;
  std::shared_ptr<model::store::RecordLayouts> layouts;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<bench_chain::LoopbackClient> caller;
  std::unique_ptr<Bare> bare;

  explicit Chain(Engine e) : engine(e) {
    dir = (std::filesystem::temp_directory_path() / ("record-archive-bench-" + std::to_string(e))).string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    if (engine == kPostgres) {
      s.db_type = "postgres";
      s.postgres = db::testing::PostgresSettings(std::getenv(kEnvOf[kPostgres]));
    } else if (engine == kMariaDB) {
      s.db_type = "mysql";
      s.mysql = db::testing::MySQLSettings(std::getenv(kEnvOf[kMariaDB]));
    } else {
      s.db_type = "sqlite3";
      s.sqlite3.path = dir + "/core.db";
    }
    s.max_open_conns = 4;
    s.max_idle_conns = 4;
    client = db::NewClient(s);
    if (engine != kSQLite) client->DropDB(kProject);  // what an earlier run left
    client->CreateDB(kProject);
    served = std::make_unique<app::testing::ServedModules>(client, redisdb::NewClient(bench_chain::RedisOfEnv()),
                                                           mq::NewMQ(bench_chain::BrokerOfEnv("archive-bench")), kModules);
    layouts = served->graph->Use<model::store::RecordLayouts>();
    const ctx::Context c;
    std::vector<db::Record> root = {{entity::UserSchema().ToEntity(json::object{{"id", "root"}, {"name", "root"}}),
                                     &entity::UserSchema().Table()}};
    client->Save(c, kProject, entity::UserSchema().TableName(), &root);
    client->UpdateTable(c, kProject, entity::SettingSchemaNoStruct().TableName(),
                        entity::SettingSchemaNoStruct().Table());
    for (const char* id : {"lots", "vats"}) {
      const json::object def = ModelOf(id);
      std::vector<db::Record> row = {{entity::TableSchema().ToEntity(def), &entity::TableSchema().Table()}};
      client->Save(c, kProject, "table", &row);
      // The live table, its archive copy and the per-asset and link tables, as the archive makes them.
      layouts->WidenRecordTable(kProject, id, def);
      layouts->WidenRecordTable(kProject, std::string(id) + "_@archive", def);
      const auto assets = layouts->AssetLayout(kProject, def);
      client->UpdateTable(c, kProject, "table_record", *assets);
      client->UpdateTable(c, kProject, "table_record_archive", *assets);
      client->UpdateTable(c, kProject, "table_record_schema", entity::TableDataParent().Table());
    }
    headers = {{"x-request-project", kProject}, {"Authorization", "Bearer " + served->TokenOf(kProject, "root")}};
    caller = std::make_unique<bench_chain::LoopbackClient>(served->http->port());
    bare = std::make_unique<Bare>(engine, dir + "/core.db");
  }
  ~Chain() {
    bare.reset();
    caller.reset();
    served.reset();
    client->Close();
    std::filesystem::remove_all(dir);
  }

  std::string Table(const std::string& name) const { return bare->Quote(name); }

  // The model's records and per-asset rows stored anew, its archive rows removed (not timed).
  void Seed(const std::string& model) {
    const ctx::Context c;
    const json::object def = ModelOf(model);
    const auto records = layouts->RecordLayout(kProject, def);
    const auto assets = layouts->AssetLayout(kProject, def);
    Clear(model);
    for (int from = 0; from < kRecords; from += kBatch) {
      std::vector<db::Record> rows, asset_rows;
      for (int i = from; i < from + kBatch; ++i) {
        entity::Row r;
        r.Set("id", "r" + Number(i));
        r.Set("name", "n" + Number(i));
        r.Set("code", "C" + std::to_string(i % 97));
        r.Set("level", static_cast<double>(i % 10));
        r.Set("site", std::string("一号车间"));
        rows.push_back({std::move(r), records.get()});
        entity::Row a;
        a.Set("id", model + "-a" + Number(i));
        a.Set("name", "n" + Number(i));
        a.Set("tableInfo", model);
        a.Set("tableData", "r" + Number(i));
        asset_rows.push_back({std::move(a), assets.get()});
      }
      client->Create(c, kProject, model, &rows);
      client->Create(c, kProject, "table_record", &asset_rows);
    }
  }
  void Clear(const std::string& model) {
    for (const std::string& t : {model, model + "_@archive"}) bare->Rows("DELETE FROM " + Table(t));
    for (const char* t : {"table_record", "table_record_archive"}) {
      bare->Rows("DELETE FROM " + Table(t) + " WHERE " + Table("tableInfo") + " = ?", {model});
    }
  }
  int64_t Count(const std::string& table) {
    return std::stoll(bare->Rows("SELECT count(*) FROM " + Table(table)).front().front());
  }
  // The rows left where they should not be after a move of the model's records.
  std::string Misplaced(const std::string& model) {
    const int64_t live = Count(model), archived = Count(model + "_@archive");
    const int64_t assets_archived = std::stoll(
        bare->Rows("SELECT count(*) FROM " + Table("table_record_archive") + " WHERE " + Table("tableInfo") + " = ?",
                   {model})
            .front()
            .front());
    if (live == 0 && archived == kRecords && assets_archived == kRecords) return {};
    return "live " + std::to_string(live) + ", archived " + std::to_string(archived) + ", per-asset rows archived " +
           std::to_string(assets_archived);
  }
};

Chain& Shared(const benchmark::State& state) {
  static std::unique_ptr<Chain> chains[3];
  auto& chain = chains[state.range(0)];
  if (!chain) chain = std::make_unique<Chain>(static_cast<Engine>(state.range(0)));
  return *chain;
}

bool Ready(benchmark::State& state) {
  const char* env = kEnvOf[state.range(0)];
  if (env && !std::getenv(env)) {
    state.SkipWithError((std::string(env) + " is needed").c_str());
    return false;
  }
  if (std::getenv("CORE_TEST_REDIS") && std::getenv("CORE_TEST_MQTT")) return true;
  state.SkipWithError("CORE_TEST_REDIS and CORE_TEST_MQTT are needed");
  return false;
}

void Report(benchmark::State& state) {
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRecords), benchmark::Counter::kIsRate);
}

void BM_ArchiveThroughTheRoute(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared(state);
  const auto runs = chain.served->graph->Use<record::archive::logic::TableData>();
  const std::string path =
      "/core/tabledataarchive/instantArchive?query=" + http::QueryEscape(R"({"filter":{"table":"lots"}})");
  for (auto _ : state) {
    state.PauseTiming();
    chain.Seed("lots");
    // A connection of its own: the server closes one left idle while the seeding ran.
    chain.caller = std::make_unique<bench_chain::LoopbackClient>(chain.served->http->port());
    state.ResumeTiming();
    std::string failure;
    std::thread call([&] { failure = chain.caller->Send("GET", path, chain.headers, "").Failure(); });
    // The run is posted before the answer: once a row moved it is under way.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (chain.Count("lots_@archive") == 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runs->WaitIdle();
    state.PauseTiming();
    call.join();
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    if (std::string wrong = chain.Misplaced("lots"); !wrong.empty()) return state.SkipWithError(wrong.c_str());
    state.ResumeTiming();
  }
  Report(state);
}

// The same move on the engine's own API: the ids of a page, then one transaction per page.
void BM_ArchiveBare(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared(state);
  Bare& bare = *chain.bare;
  const json::object def = ModelOf("vats");
  const auto columns_of = [&](const entity::TableDesc& type) {
    std::string out;
    for (const auto& column : type.columns) out += (out.empty() ? "" : ",") + chain.Table(column.name);
    return out;
  };
  const std::string records = columns_of(*chain.layouts->RecordLayout(kProject, def));
  const std::string assets = columns_of(*chain.layouts->AssetLayout(kProject, def));
  const std::string in = bench_sql::BareSqlite::In(kBatch);
  const std::string by_asset = " WHERE " + chain.Table("tableInfo") + " = 'vats' AND " + chain.Table("tableData") + " IN " + in;
  const std::string by_link = " WHERE " + chain.Table("tableId") + " = 'vats' AND " + chain.Table("tableDataId") + " IN " + in;
  const std::string copy_records = "INSERT INTO " + chain.Table("vats_@archive") + " (" + records + ") SELECT " +
                                   records + " FROM " + chain.Table("vats") + " WHERE " + chain.Table("id") + " IN " + in;
  const std::string copy_assets = "INSERT INTO " + chain.Table("table_record_archive") + " (" + assets + ") SELECT " +
                                  assets + " FROM " + chain.Table("table_record") + by_asset;
  const std::string page = "SELECT " + chain.Table("id") + " FROM " + chain.Table("vats") + " ORDER BY " +
                           chain.Table("id") + " LIMIT " + std::to_string(kBatch);
  for (auto _ : state) {
    state.PauseTiming();
    chain.Seed("vats");
    state.ResumeTiming();
    for (;;) {
      std::vector<std::string> ids;
      for (auto& row : bare.Rows(page)) ids.push_back(std::move(row.front()));
      if (ids.empty()) break;
      ids.resize(kBatch, ids.back());  // a short last page fills its places with its last id
      bare.Rows(bare.Begin());
      bare.Rows(copy_records, ids);
      bare.Rows(copy_assets, ids);
      bare.Rows("DELETE FROM " + chain.Table("vats") + " WHERE " + chain.Table("id") + " IN " + in, ids);
      bare.Rows("DELETE FROM " + chain.Table("table_record") + by_asset, ids);
      bare.Rows("DELETE FROM " + chain.Table("table_record_schema") + by_link, ids);
      bare.Rows("COMMIT");
    }
    state.PauseTiming();
    if (std::string wrong = chain.Misplaced("vats"); !wrong.empty()) return state.SkipWithError(wrong.c_str());
    state.ResumeTiming();
  }
  Report(state);
}

BENCHMARK(BM_ArchiveThroughTheRoute)->Arg(kSQLite)->Arg(kPostgres)->Arg(kMariaDB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveBare)->Arg(kSQLite)->Arg(kPostgres)->Arg(kMariaDB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
