// The record caches on a real Redis (CORE_TEST_REDIS) with the data acquisition in process:
// a process hit, a Redis hit and a miss of a user and of a data point, beside a bare hiredis
// HGET of the same field (also of the settings document and a system variable); and the online states of 1,000 records read as one pipeline, one
// HGET at a time, and as a raw hiredis pipeline of the same HGETs.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "lib/db/factory.h"
#include "lib/cache/caches.h"
#include "lib/cache/counting_data.h"
#include "lib/cache/online.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"

namespace {

using namespace std::chrono_literals;

struct Bench {
  std::string addr;
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<cache::testing::CountingData> data = std::make_shared<cache::testing::CountingData>();
  std::atomic<int64_t> now{0};
  std::string project = "cache_bench_" + std::to_string(getpid());
  std::unique_ptr<cache::Caches> caches;

  bool Open(benchmark::State& state) {
    const char* a = std::getenv("CORE_TEST_REDIS");
    if (a == nullptr || *a == '\0') {
      state.SkipWithError("CORE_TEST_REDIS is not set");
      return false;
    }
    addr = a;
    settings::Redis r;
    r.addrs = {addr};
    redis = redisdb::NewClient(r);
    caches = std::make_unique<cache::Caches>(cache::Sources{
        redis, data, [this] { return util::timex::Instant(std::chrono::nanoseconds(now.load())); }, 600s});
    data->Put("user/u1", json::object{{"id", "u1"},
                                      {"name", "bench user"},
                                      {"department", json::array{json::object{{"id", "d1"}, {"name", "d"}}}}});
    data->Put("table/m1",
              json::object{{"id", "m1"},
                           {"device", json::object{{"tags", json::array{json::object{{"id", "t1"}, {"unit", "V"}}}}}}});
    data->Put("data/m1/r1", json::object{{"id", "r1"}});
    data->Put("query/setting", json::array{json::object{{"id", "s1"}, {"layout", "x"}, {"safeRequest", true}}});
    data->Put("systemVariable/v1", json::object{{"id", "v1"}, {"uid", "shift"}, {"type", "string"}, {"value", "night"}});
    return true;
  }
  void Later() { now += std::chrono::nanoseconds(61s).count(); }
  ~Bench() {
    if (redis) {
      for (const char* k : {":user", ":user:lock", ":d1:dept", ":d1:dept:lock", ":table", ":m1", ":t:dataOnline",
                            ":setting", ":system_variable", ":system_variable:lock"}) {
        redis->Del({project + k});
      }
    }
  }
};

redisContext* Hiredis(const std::string& addr) {
  const auto colon = addr.rfind(':');
  return redisConnect(addr.substr(0, colon).c_str(), std::stoi(addr.substr(colon + 1)));
}

void BM_UserProcessHit(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  b.caches->users->Get({}, b.project, "u1");
  for (auto _ : state) benchmark::DoNotOptimize(b.caches->users->Get({}, b.project, "u1"));
}
BENCHMARK(BM_UserProcessHit);

void BM_UserRedisHit(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  b.caches->users->Get({}, b.project, "u1");
  for (auto _ : state) {
    b.Later();  // the process entry has expired
    benchmark::DoNotOptimize(b.caches->users->Get({}, b.project, "u1"));
  }
}
BENCHMARK(BM_UserRedisHit);

void BM_UserMiss(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(b.caches->users->Get({}, b.project, "miss" + std::to_string(i++)));
}
BENCHMARK(BM_UserMiss);

// The settings document and one system variable, the entries the settings and variable
// writes drop (the miss, their full read over SQL, is measured by the domains' own reads).
void BM_SettingsProcessHit(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  b.caches->settings->Get({}, b.project);
  for (auto _ : state) benchmark::DoNotOptimize(b.caches->settings->Get({}, b.project));
}
BENCHMARK(BM_SettingsProcessHit);

void BM_SettingsRedisHit(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  b.caches->settings->Get({}, b.project);
  for (auto _ : state) {
    b.Later();
    benchmark::DoNotOptimize(b.caches->settings->Get({}, b.project));
  }
}
BENCHMARK(BM_SettingsRedisHit);

void BM_VariableProcessHit(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  b.caches->system_variables->Get({}, b.project, "v1");
  for (auto _ : state) benchmark::DoNotOptimize(b.caches->system_variables->Get({}, b.project, "v1"));
}
BENCHMARK(BM_VariableProcessHit);

void BM_VariableRedisHit(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  b.caches->system_variables->Get({}, b.project, "v1");
  for (auto _ : state) {
    b.Later();
    benchmark::DoNotOptimize(b.caches->system_variables->Get({}, b.project, "v1"));
  }
}
BENCHMARK(BM_VariableRedisHit);

void BM_TagProcessHit(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  b.caches->tags->FindLocalCache({}, b.project, "m1", json::value("r1"), "t1");
  for (auto _ : state)
    benchmark::DoNotOptimize(b.caches->tags->FindLocalCache({}, b.project, "m1", json::value("r1"), "t1"));
}
BENCHMARK(BM_TagProcessHit);

void BM_TagRedisHit(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  b.caches->tags->FindLocalCache({}, b.project, "m1", json::value("r1"), "t1");
  for (auto _ : state) {
    b.Later();  // the tag, the model and the record are read again from Redis
    benchmark::DoNotOptimize(b.caches->tags->FindLocalCache({}, b.project, "m1", json::value("r1"), "t1"));
  }
}
BENCHMARK(BM_TagRedisHit);

void BM_TagMiss(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  b.data->Put("data/m1/r1", json::object{{"id", "r1"}});
  int64_t i = 0;
  for (auto _ : state) {
    // A new record each time: the record is read through, the model is a process hit.
    benchmark::DoNotOptimize(b.caches->tags->FindLocalCache({}, b.project, "m1", json::value(i++), "t1"));
  }
}
BENCHMARK(BM_TagMiss);

void BM_BareHiredisHGet(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  b.caches->users->Get({}, b.project, "u1");
  redisContext* c = Hiredis(b.addr);
  const std::string key = b.project + ":user";
  for (auto _ : state) {
    auto* r = static_cast<redisReply*>(redisCommand(c, "HGET %b %b", key.data(), key.size(), "u1", size_t{2}));
    benchmark::DoNotOptimize(r->str);
    freeReplyObject(r);
  }
  redisFree(c);
}
BENCHMARK(BM_BareHiredisHGet);

// The thread's CPU time so far.
double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// A Redis hit of the settings or of one variable beside the bare HGET of its field, in
// alternating rounds on this thread's CPU clock, so that a change in the machine's other
// load falls on both alike. "hit_over_bare" is the ratio of the CPU times per call.
void RedisHitOverBare(benchmark::State& state, bool settings) {
  Bench b;
  if (!b.Open(state)) return;
  constexpr int kRounds = 40, kPerRound = 200;
  if (settings) {
    b.caches->settings->Get({}, b.project);
  } else {
    b.caches->system_variables->Get({}, b.project, "v1");
  }
  redisContext* c = Hiredis(b.addr);
  const std::string key = b.project + (settings ? ":setting" : ":system_variable");
  const std::string field = settings ? "setting" : "v1";
  for (auto _ : state) {
    double on_cache = 0, on_bare = 0;
    for (int r = 0; r < kRounds; ++r) {
      double start = ThreadCpuNs();
      for (int i = 0; i < kPerRound; ++i) {
        b.Later();
        if (settings) {
          benchmark::DoNotOptimize(b.caches->settings->Get({}, b.project));
        } else {
          benchmark::DoNotOptimize(b.caches->system_variables->Get({}, b.project, "v1"));
        }
      }
      on_cache += ThreadCpuNs() - start;
      start = ThreadCpuNs();
      for (int i = 0; i < kPerRound; ++i) {
        auto* reply = static_cast<redisReply*>(
            redisCommand(c, "HGET %b %b", key.data(), key.size(), field.data(), field.size()));
        if (reply == nullptr || reply->type != REDIS_REPLY_STRING) return state.SkipWithError("no stored field");
        benchmark::DoNotOptimize(reply->str);
        freeReplyObject(reply);
      }
      on_bare += ThreadCpuNs() - start;
    }
    const double calls = kRounds * kPerRound;
    state.counters["hit_cpu_us"] = on_cache / calls / 1000;
    state.counters["bare_cpu_us"] = on_bare / calls / 1000;
    state.counters["hit_over_bare"] = on_cache / on_bare;
  }
  redisFree(c);
}
void BM_SettingsRedisHitOverBareHGet(benchmark::State& state) { RedisHitOverBare(state, true); }
BENCHMARK(BM_SettingsRedisHitOverBareHGet)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_VariableRedisHitOverBareHGet(benchmark::State& state) { RedisHitOverBare(state, false); }
BENCHMARK(BM_VariableRedisHitOverBareHGet)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int kOnline = 1000;

std::vector<json::object> OnlineList(Bench& b) {
  std::vector<json::object> list;
  redisdb::FieldValues states;
  for (int i = 0; i < kOnline; ++i) {
    const std::string id = "r" + std::to_string(i);
    list.push_back(json::object{{"id", id}, {"tableId", "t"}});
    states.emplace_back(id, R"({"id":")" + id + R"(","tableId":"t","connectTime":1,"timeoutTime":2})");
  }
  b.redis->HSet(b.project + ":t:dataOnline", states);
  return list;
}

void BM_OnlineByListPipelined(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  const auto list = OnlineList(b);
  for (auto _ : state) benchmark::DoNotOptimize(cache::GetOnlineByList({}, *b.redis, b.project, list));
}
BENCHMARK(BM_OnlineByListPipelined)->Unit(benchmark::kMillisecond);

// The same HGETs through the client's pipeline, the states left undecoded: what the
// client costs beside the raw pipeline, apart from reading the states.
void BM_OnlineClientPipelineOnly(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  OnlineList(b);
  const std::string key = b.project + ":t:dataOnline";
  for (auto _ : state) {
    auto p = b.redis->Pipeline();
    std::vector<redisdb::Queued<std::optional<std::string>>> replies;
    replies.reserve(kOnline);
    for (int i = 0; i < kOnline; ++i) replies.push_back(p.HGet(key, "r" + std::to_string(i)));
    p.Exec();
    for (const auto& r : replies) benchmark::DoNotOptimize(r->Value());
  }
}
BENCHMARK(BM_OnlineClientPipelineOnly)->Unit(benchmark::kMillisecond);

void BM_OnlineOneByOne(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  const auto list = OnlineList(b);
  for (auto _ : state) {
    for (const auto& element : list) {
      benchmark::DoNotOptimize(cache::GetOnline({}, *b.redis, b.project, "t", element.at("id")));
    }
  }
}
BENCHMARK(BM_OnlineOneByOne)->Unit(benchmark::kMillisecond);

void BM_OnlineRawHiredisPipeline(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  OnlineList(b);
  redisContext* c = Hiredis(b.addr);
  const std::string key = b.project + ":t:dataOnline";
  for (auto _ : state) {
    for (int i = 0; i < kOnline; ++i) {
      const std::string id = "r" + std::to_string(i);
      redisAppendCommand(c, "HGET %b %b", key.data(), key.size(), id.data(), id.size());
    }
    for (int i = 0; i < kOnline; ++i) {
      void* r = nullptr;
      redisGetReply(c, &r);
      freeReplyObject(r);
    }
  }
  redisFree(c);
}
BENCHMARK(BM_OnlineRawHiredisPipeline)->Unit(benchmark::kMillisecond);

// The same states as the one HMGET the client sends for them, the reply left undecoded.
void BM_OnlineRawHiredisHMGet(benchmark::State& state) {
  Bench b;
  if (!b.Open(state)) return;
  OnlineList(b);
  redisContext* c = Hiredis(b.addr);
  const std::string key = b.project + ":t:dataOnline";
  std::vector<std::string> args{"HMGET", key};
  for (int i = 0; i < kOnline; ++i) args.push_back("r" + std::to_string(i));
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  for (auto _ : state) {
    void* r = redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data());
    benchmark::DoNotOptimize(r);
    freeReplyObject(r);
  }
  redisFree(c);
}
BENCHMARK(BM_OnlineRawHiredisHMGet)->Unit(benchmark::kMillisecond);

}  // namespace
