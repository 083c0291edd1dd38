// A miss of the settings cache and of the system-variable cache, through the service's own
// modules (the caches read through the data acquisition in process, over SQLite, with the
// Redis of CORE_TEST_REDIS; CORE_TEST_MQTT and CORE_TEST_ETCD for the chain's clients):
// each miss is the process table and the Redis hash found empty, the full read of the
// settings (or the variable's row read), and the document written back to Redis. Beside them the same statements, as the SQL log of a chain that
// logs them shows, on the sqlite3 C API. Before each call the entry is dropped from the
// process and from Redis, outside the timing.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bench/bare_sqlite.h"
#include "bench/served_chain.h"
#include "bench/sql_statements.h"
#include "core/app/config.h"
#include "lib/cache/caches.h"
#include "lib/cache/settings_cache.h"
#include "lib/cache/system_variable_cache.h"
#include "lib/entity/kinds.h"

namespace {

constexpr const char* kProject = "cachemissbench";

// The caches' people reads go through the platform client, which finds its services in etcd.
const std::set<std::string> kModules = {"路由",     "etcd客户端", "平台客户端", "设置",     "操作日志写入", "画面存储", "系统变量存储", "模型存储", "数据权限存储",
                                        "角色存储", "部门存储",   "部门记录读取", "用户存储", "系统变量",     "角色",         "部门",
                                        "缓存"};

struct Chain : bench_chain::ServedChain {
  explicit Chain(const std::string& name, int64_t log_level)
      : ServedChain(name, kProject, log_level, kModules, [](app::config::Config& settings) {
          settings.app.etcd.endpoints = {std::getenv("CORE_TEST_ETCD")};
          settings.app.etcd.dial_timeout = 10;
        }) {
    const ctx::Context c;
    const auto save = [&](const entity::Schema& kind, const char* doc) {
      client->UpdateTable(c, kProject, kind.TableName(), kind.Table());
      std::vector<db::Record> rows = {{kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()}};
      client->Save(c, kProject, kind.TableName(), &rows);
    };
    save(entity::SettingSchema(),
         R"({"id":"s1","layout":"x","safeRequest":true,"onlineCheck":false,)"
         R"("warning":{"warningkind":[{"id":"k1","name":"一般"}]}})");
    save(entity::SystemVariableSchema(), R"({"id":"v1","name":"shift","uid":"shift","type":"string","value":"night"})");
    caches = served->graph->Use<cache::Caches>();
  }
  std::shared_ptr<cache::Caches> caches;
};

Chain& Shared() {
  static Chain chain("cache-miss-bench", 1);
  return chain;
}

// The statements of one miss of each cache, from a chain that logs them all.
std::vector<std::string> settings_statements, variable_statements;

// The statement texts `fn` sends, as the text log writes them (a message holding quotes
// is quoted itself, its quotes escaped).
std::vector<std::string> Logged(const std::function<void()>& fn) {
  std::vector<std::string> texts;
  for (const std::string& line : bench_sql::Statements(fn)) {
    std::string text;
    std::string logged = line.substr(line.find("ms] ") + 4);
    while (!logged.empty() && std::isspace(static_cast<unsigned char>(logged.back()))) logged.pop_back();
    for (size_t i = 0; i < logged.size(); ++i) {
      if (logged[i] == '\\' && i + 1 < logged.size() && logged[i + 1] == '"') continue;
      text += logged[i];
    }
    if (logged.find("\\\"") != std::string::npos && !text.empty() && text.back() == '"') text.pop_back();
    texts.push_back(std::move(text));
  }
  return texts;
}

void PrintStatements() {
  Chain chain("cache-miss-bench-count", 4);
  const ctx::Context c;
  // A first full read (the hash of an earlier run dropped first) finds the tables and
  // completes the stored warning kinds once; the miss measured reads only.
  chain.caches->settings->TriggerDelete(c, kProject);
  chain.caches->settings->Get(c, kProject);
  chain.caches->settings->TriggerDelete(c, kProject);
  settings_statements = Logged([&] { chain.caches->settings->Get(c, kProject); });
  chain.caches->system_variables->TriggerDelete(c, kProject, "v1");
  chain.caches->system_variables->Get(c, kProject, "v1");
  chain.caches->system_variables->TriggerDelete(c, kProject, "v1");
  variable_statements = Logged([&] { chain.caches->system_variables->Get(c, kProject, "v1"); });
  for (const auto* list : {&settings_statements, &variable_statements}) {
    std::fprintf(stderr, "statements of one %s miss: %zu\n", list == &settings_statements ? "settings" : "variable",
                 list->size());
    for (const auto& s : *list) std::fprintf(stderr, "  %s\n", s.c_str());
  }
}

bool Ready(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return false;
  if (!std::getenv("CORE_TEST_ETCD")) {
    state.SkipWithError("CORE_TEST_ETCD is needed");
    return false;
  }
  if (Shared().caches) return true;
  state.SkipWithError("no caches");
  return false;
}

// Misses of one cache: `drop` forgets the entry outside the timing, `get` reads it again
// and names the member its document must hold.
void Misses(benchmark::State& state, const std::function<void(Chain&)>& drop,
            const std::function<cache::Document(Chain&)>& get, const char* member, size_t statements) {
  if (!Ready(state)) return;
  Chain& chain = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    drop(chain);
    state.ResumeTiming();
    cache::Document doc = get(chain);
    if (!doc || !doc->contains(member)) return state.SkipWithError("the document was not read");
  }
  state.counters["statements"] = double(statements);
}

void BM_SettingsMiss(benchmark::State& state) {
  Misses(
      state, [](Chain& chain) { chain.caches->settings->TriggerDelete({}, kProject); },
      [](Chain& chain) { return chain.caches->settings->Get({}, kProject); }, "layout", settings_statements.size());
}
BENCHMARK(BM_SettingsMiss)->Unit(benchmark::kMicrosecond);

void BM_VariableMiss(benchmark::State& state) {
  Misses(
      state, [](Chain& chain) { chain.caches->system_variables->TriggerDelete({}, kProject, "v1"); },
      [](Chain& chain) { return chain.caches->system_variables->Get({}, kProject, "v1"); }, "value",
      variable_statements.size());
}
BENCHMARK(BM_VariableMiss)->Unit(benchmark::kMicrosecond);

// The logged statements on the sqlite3 C API, each prepared, bound and stepped to its end.
void BareStatements(benchmark::State& state, const std::vector<std::string>& statements,
                    const std::vector<std::vector<std::string>>& binds) {
  if (!Ready(state)) return;
  bench_sql::BareSqlite bare(Shared().DbPath());
  for (const std::string& text : statements) {
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(bare.conn(), text.c_str(), -1, &st, nullptr);
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return state.SkipWithError(("cannot prepare " + text).c_str());
  }
  for (auto _ : state) {
    for (size_t i = 0; i < statements.size(); ++i) {
      benchmark::DoNotOptimize(bare.Rows(statements[i], i < binds.size() ? binds[i] : std::vector<std::string>{}));
    }
  }
  state.counters["statements"] = double(statements.size());
}

// The binds of the logged statements, in their order (the log shows the texts only).
std::vector<std::vector<std::string>> BindsOf(const std::vector<std::string>& statements,
                                              const std::vector<std::string>& values) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& s : statements) {
    std::vector<std::string> binds;
    for (char ch : s) {
      if (ch == '?') binds.push_back(values.empty() ? std::string() : values[binds.size() % values.size()]);
    }
    out.push_back(std::move(binds));
  }
  return out;
}

void BM_SettingsMissBareStatements(benchmark::State& state) {
  BareStatements(state, settings_statements, BindsOf(settings_statements, {"s1"}));
}
BENCHMARK(BM_SettingsMissBareStatements)->Unit(benchmark::kMicrosecond);

void BM_VariableMissBareStatements(benchmark::State& state) {
  BareStatements(state, variable_statements, BindsOf(variable_statements, {"v1"}));
}
BENCHMARK(BM_VariableMissBareStatements)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("CORE_TEST_REDIS") && std::getenv("CORE_TEST_MQTT") && std::getenv("CORE_TEST_ETCD")) PrintStatements();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
