// The document-lock round trip on a real Redis (CORE_TEST_REDIS): a "lock" on a document
// that another instance holds, refused through the shared store (the script reads the
// document's hash, drops lapsed entries and answers the state), beside a bare hiredis EVAL
// of a script that only reads the same hash, and a bare HGETALL.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/realtime/locks/doc_store.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"

namespace {

using namespace std::chrono_literals;
using realtime::locks::DocStore;
using realtime::locks::LockResult;

struct Bench {
  std::string addr;
  std::shared_ptr<redisdb::Client> redis;
  std::string project = "lock_bench_" + std::to_string(getpid());
  std::unique_ptr<DocStore> a, b;

  bool Open(benchmark::State& state) {
    const char* env = std::getenv("CORE_TEST_REDIS");
    if (env == nullptr || *env == '\0') {
      state.SkipWithError("CORE_TEST_REDIS is not set");
      return false;
    }
    addr = env;
    settings::Redis config;
    config.addrs = {addr};
    redis = redisdb::NewClient(config);
    a = std::make_unique<DocStore>(redis, "A", 30s);
    b = std::make_unique<DocStore>(redis, "B", 30s);
    a->Join(project, "doc", {"sa", "ua"});
    b->Join(project, "doc", {"sb", "ub"});
    a->Lock(project, "doc", {"sa", "ua"});
    return true;
  }
  ~Bench() {
    if (a) a->Depart(project, "doc", "sa");
    if (b) b->Depart(project, "doc", "sb");
  }
  // The document's hash, as the store names it.
  std::string Key() const { return "core:doclock:{" + std::to_string(project.size()) + ":" + project + ":doc}"; }
  redisContext* Bare() const {
    const auto colon = addr.rfind(':');
    return redisConnect(addr.substr(0, colon).c_str(), std::stoi(addr.substr(colon + 1)));
  }
};

void BM_LockRefusedThroughAnotherInstance(benchmark::State& state) {
  Bench bench;
  if (!bench.Open(state)) return;
  for (auto _ : state) {
    if (bench.b->Lock(bench.project, "doc", {"sb", "ub"}).result != LockResult::kLocked) {
      state.SkipWithError("the lock was granted");
      break;
    }
  }
}
BENCHMARK(BM_LockRefusedThroughAnotherInstance)->UseRealTime();

void BM_BareEvalReadingTheHash(benchmark::State& state) {
  Bench bench;
  if (!bench.Open(state)) return;
  redisContext* c = bench.Bare();
  const std::string key = bench.Key();
  const char* script = "return redis.call('HGETALL', KEYS[1])";
  for (auto _ : state) {
    auto* r = static_cast<redisReply*>(redisCommand(c, "EVAL %s 1 %b", script, key.data(), key.size()));
    benchmark::DoNotOptimize(r);
    freeReplyObject(r);
  }
  redisFree(c);
}
BENCHMARK(BM_BareEvalReadingTheHash)->UseRealTime();

void BM_BareHGetAll(benchmark::State& state) {
  Bench bench;
  if (!bench.Open(state)) return;
  redisContext* c = bench.Bare();
  const std::string key = bench.Key();
  for (auto _ : state) {
    auto* r = static_cast<redisReply*>(redisCommand(c, "HGETALL %b", key.data(), key.size()));
    benchmark::DoNotOptimize(r);
    freeReplyObject(r);
  }
  redisFree(c);
}
BENCHMARK(BM_BareHGetAll)->UseRealTime();

}  // namespace
