// One change-log entry through the one writer (the count limit set, the level and save
// rule read, the insert, the read-back with its user, the "logHandle" message on MQTT when
// CORE_TEST_MQTT names a broker) with 10,000, 100,000 and 1,000,000 rows already in "log",
// beside the bare statements one entry needs (the settings read, the insert, the read-back
// and its user) on the sqlite3 C API. The statements counter is the writer's own per entry.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_sqlite.h"
#include "bench/sql_statements.h"
#include "bench/test_broker.h"
#include "core/oplog/logic.h"
#include "lib/entity/kinds.h"

namespace {

const std::string kProject = "logwriterbench";


// A project whose "log" holds `rows` entries, with a count limit above them.
struct Filled {
  std::string dir;
  std::string path;
  std::shared_ptr<db::Client> client;

  explicit Filled(int rows) {
    dir = (std::filesystem::temp_directory_path() / ("log-writer-bench-" + std::to_string(rows))).string();
    path = dir + "/core.db";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    client = bench_sql::Client(path);
    ctx::Context c;
    const auto save = [&](const entity::Schema& kind, const char* doc) {
      client->UpdateTable(c, kProject, kind.TableName(), kind.Table());
      std::vector<db::Record> r{{kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()}};
      client->Save(c, kProject, kind.TableName(), &r);
    };
    save(entity::SettingSchemaNoStruct(), R"({"id":"s","log":{"logCountLimit":{"maxCount":100000000},
        "logLevel":[{"name":"一般","logType":{"角色修改":true}}]}})");
    save(entity::UserSchemaNoStruct(), R"({"id":"u1","name":"管理员"})");
    client->UpdateTable(c, kProject, entity::LogSchema().TableName(), entity::LogSchema().Table());
    client->Close();
    // The old entries, written in one statement.
    bench_sql::BareSqlite bare(path);
    bare.Rows(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )" + std::to_string(rows) +
              R"() INSERT INTO "log" ("id","remoteAddr","time","type","message","user","data","role")
              SELECT printf('old%09d', i), '10.0.0.1', '2024-03-05 14:07:09+08:00', '角色修改', '角色修改', 'u1',
                     '{"name":"角色"}', 'r1' FROM n)");
    client = bench_sql::Client(path);
  }
  ~Filled() {
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

Filled& Project(int rows) {
  static std::map<int, std::unique_ptr<Filled>> filled;
  auto& f = filled[rows];
  if (!f) f = std::make_unique<Filled>(rows);
  return *f;
}

const json::value kNew = json::Parse(R"({"name":"操作员","permission":["a","b"]})");
const json::value kOld = json::Parse(R"({"name":"操作","permission":["a"]})");

oplog::logic::Entry RoleChange() {
  oplog::logic::Entry e;
  e.remote_addr = "10.0.0.2";
  e.user_id = "u1";
  e.message = "角色修改";
  e.type = "角色修改";
  e.relation = "role";
  e.related_id = "r1";
  e.data = &kNew;
  e.old_data = &kOld;
  e.handle_type = "role";
  return e;
}

void BM_WriterEntry(benchmark::State& state) {
  Filled& f = Project(static_cast<int>(state.range(0)));
  auto writer = oplog::logic::NewWriter(f.client, oplog::logic::NewLog(f.client), bench_mq::TestBroker());
  const oplog::logic::Entry entry = RoleChange();
  ctx::Context c;
  for (auto _ : state) {
    if (!writer->Write(c, kProject, entry)) state.SkipWithError("not stored");
  }
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  auto logged = bench_sql::Client(f.path, 4);
  auto counted = oplog::logic::NewWriter(logged, oplog::logic::NewLog(logged), nullptr);
  counted->Write(c, kProject, entry);
  const auto statements = bench_sql::Statements([&] { counted->Write(c, kProject, entry); });
  if (std::getenv("LOG_WRITER_BENCH_SQL")) {
    for (const auto& s : statements) std::fprintf(stderr, "%s\n", s.c_str());
  }
  state.counters["statements"] = static_cast<double>(statements.size());
  logged->Close();
}
BENCHMARK(BM_WriterEntry)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The four statements of an entry on the sqlite3 C API, each insert its own commit as the
// writer's is.
void BM_WriterBare(benchmark::State& state) {
  Filled& f = Project(static_cast<int>(state.range(0)));
  bench_sql::BareSqlite bare(f.path);
  int64_t n = 0;
  for (auto _ : state) {
    bare.Rows(R"(SELECT * FROM "setting")");
    const std::string id = "bare" + std::to_string(++n) + "-" + std::to_string(state.range(0));
    bare.Rows("BEGIN IMMEDIATE");
    bare.Rows(R"(INSERT INTO "log" ("id","remoteAddr","time","message","data","oldData","user","role","type",)"
              R"("dataTmpName","objTmpName","level") VALUES (?,?,?,?,?,?,?,?,?,?,?,?))",
              {id, "10.0.0.2", "2026-12-16 09:00:00+00:00", "角色修改", R"({"name":"操作员","permission":["a","b"]})",
               R"({"name":"操作","permission":["a"]})", "u1", "r1", "角色修改", "操作员", "操作员", "一般"});
    bare.Rows("COMMIT");
    if (bare.Rows(R"(SELECT * FROM "log" WHERE "id" = ?)", {id}).size() != 1) state.SkipWithError("not stored");
    benchmark::DoNotOptimize(bare.Rows(R"(SELECT * FROM "user" WHERE "id" = ?)", {"u1"}));
  }
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterBare)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
