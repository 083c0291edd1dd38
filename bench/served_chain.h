// What the benchmarks through the whole chain share: some modules of the start order
// served on loopback HTTP over a fresh SQLite file, the Redis of CORE_TEST_REDIS and the
// broker of CORE_TEST_MQTT, one kept-alive connection, and the statements a call sends,
// counted from the SQL log of a chain that logs them all (log level 4).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include "bench/loopback_client.h"
#include "core/app/allocator.h"
#include "core/app/served_test_support.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/sqlite_files.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/mq/factory.h"
#include "lib/mq/settings.h"
#include "lib/redis/factory.h"
#include "lib/redis/settings.h"

namespace bench_chain {

// False, with the run marked skipped, without Redis and the broker.
inline bool Ready(benchmark::State& state) {
  if (std::getenv("CORE_TEST_REDIS") && std::getenv("CORE_TEST_MQTT")) return true;
  state.SkipWithError("CORE_TEST_REDIS and CORE_TEST_MQTT are needed");
  return false;
}

// The Redis of CORE_TEST_REDIS and the broker of CORE_TEST_MQTT, the broker's client ids
// starting with `prefix`.
inline settings::Redis RedisOfEnv() {
  settings::Redis r;
  r.addrs = {std::getenv("CORE_TEST_REDIS")};
  return r;
}
inline settings::MQ BrokerOfEnv(const std::string& prefix) {
  settings::MQ m;
  m.mq_type = "MQTT";
  const std::string mqtt = std::getenv("CORE_TEST_MQTT");
  m.mqtt.host = mqtt.substr(0, mqtt.rfind(':'));
  m.mqtt.port = std::stoi(mqtt.substr(mqtt.rfind(':') + 1));
  m.mqtt.client_id_prefix = prefix;
  return m;
}

struct ServedChain {
  std::string dir;
  std::string project;
  std::shared_ptr<db::Client> client;
  std::shared_ptr<redisdb::Client> redis;
  std::unique_ptr<app::testing::ServedModules> served;
  std::string last;  // the body of the last answer of 200

  // `configure` may change the settings before the modules are built.
  ServedChain(const std::string& name, std::string project_id, int64_t log_level, const std::set<std::string>& modules,
              const std::function<void(app::config::Config&)>& configure = nullptr)
      : project(std::move(project_id)) {
    app::TuneAllocator();  // as the service's main does
    dir = (std::filesystem::temp_directory_path() / name).string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = dir + "/core.db";
    s.max_open_conns = 4;
    s.max_idle_conns = 4;
    s.log_level = log_level;
    client = db::NewClient(s);
    client->CreateDB(project);
    redis = redisdb::NewClient(RedisOfEnv());
    served = std::make_unique<app::testing::ServedModules>(client, redis, mq::NewMQ(BrokerOfEnv(name)), modules, "root",
                                                           configure);
    caller = std::make_unique<LoopbackClient>(served->http->port());
  }
  ~ServedChain() {
    caller.reset();
    served.reset();
    client->Close();
    std::filesystem::remove_all(dir);
  }
  ServedChain(const ServedChain&) = delete;
  ServedChain& operator=(const ServedChain&) = delete;

  // The SQLite file of the chain's project, which the bare sides read.
  std::string DbPath() const { return db::SqliteProjectFile(dir + "/core.db", project); }

  // The user's token, issued at its first call and sent on every later one, as a front end
  // keeps the token of its login.
  const std::string& TokenOf(const std::string& user) {
    auto [it, fresh] = tokens.try_emplace(user);
    if (fresh) it->second = served->TokenOf(project, user);
    return it->second;
  }
  std::map<std::string, std::string> tokens;

  // Empty on 200 (the body kept in `last`), else the status and the start of the body.
  std::string Call(const std::string& method, const std::string& path, const std::string& user,
                   const std::string& body = "") {
    LoopbackClient::Reply r = caller->Send(
        method, path,
        {{"x-request-project", project}, {"Content-Type", "application/json"}, {"Authorization", "Bearer " + TokenOf(user)}},
        body);
    std::string failure = r.Failure();
    if (failure.empty()) last = std::move(r.body);
    return failure;
  }
  std::unique_ptr<LoopbackClient> caller;  // the client side of the calls
};

// The CPU time the whole process (the service's threads and the client's) has used, in ms.
inline double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The counter "process_cpu_ms": the process's CPU per iteration since `start_ms`, steadier
// than the wall time on a machine shared with others.
inline void CountProcessCpu(benchmark::State& state, double start_ms) {
  state.counters["process_cpu_ms"] = benchmark::Counter(ProcessCpuMs() - start_ms, benchmark::Counter::kAvgIterations);
}

// The statements `fn` sends, from the SQL log of a chain built with log level 4.
// Under callgrind (valgrind --tool=callgrind), runs `call` 20 times to warm up, then 200
// times between a reset of the counts and a dump named `name`: the instructions of 200 calls
// over all the process's threads, a figure that holds still where the wall time of a shared
// machine does not. Does nothing otherwise.
inline void CountUnderCallgrind(const char* name, const std::function<void()>& call) {
#if __has_include(<valgrind/callgrind.h>)
  if (!RUNNING_ON_VALGRIND) return;
  for (int i = 0; i < 20; ++i) call();
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < 200; ++i) call();
  CALLGRIND_DUMP_STATS_AT(name);
#else
  (void)name;
  (void)call;
#endif
}

inline int Statements(const std::function<void()>& fn) {
  auto writer = std::make_shared<logger::MemoryWriter>();
  const logger::Logger before = logger::Default();
  logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
  fn();
  logger::SetDefault(before);
  int n = 0;
  const bool show = std::getenv("CORE_BENCH_SHOW_SQL") != nullptr;  // the statements themselves, to stderr
  for (const auto& line : writer->Lines()) {
    if (show) std::fprintf(stderr, "  %s\n", line.c_str());
    for (const char* verb : {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "PRAGMA"}) {
      if (line.find(verb) != std::string::npos) {
        ++n;
        break;
      }
    }
  }
  return n;
}

}  // namespace bench_chain
