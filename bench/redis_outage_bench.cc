// Requests during a Redis outage: many callers keep asking a Redis that is away (a port
// that refuses every dial). Reported: the calls per second, which fail at once, and the
// dials per second the pool makes meanwhile, which the pause between dials bounds
// whatever the call rate. Needs no server.
#include <benchmark/benchmark.h>
#include <atomic>
#include <chrono>

#include "lib/redis/connection.h"
#include "lib/testing/loopback.h"

namespace {

// A port of the loopback address that refuses dials: bound, never listening.
int RefusingPort() {
  static const int fd = testing_support::BindLoopback(0);
  return testing_support::PortOf(fd);
}

redisdb::NodePool& Pool() {
  static redisdb::NodePool pool(redisdb::Address{"127.0.0.1", RefusingPort()},
                                redisdb::NodeOptions{"", 0, 0, std::chrono::seconds(10)});
  return pool;
}

void BM_RequestsWhileRedisIsAway(benchmark::State& state) {
  redisdb::NodePool& pool = Pool();
  const uint64_t dials_before = pool.dials();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    try {
      pool.RoundTrip(redisdb::Args{"GET", "k"});
    } catch (const std::exception&) {
    }
  }
  if (state.thread_index() == 0) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["dials_per_s"] = static_cast<double>(pool.dials() - dials_before) / seconds;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestsWhileRedisIsAway)->Threads(1)->Threads(32)->Threads(200)->UseRealTime()->MinTime(3.0);

}  // namespace
