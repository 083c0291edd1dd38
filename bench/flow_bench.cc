// Flow starts against the loopback fake engine: one record event against five matching
// flows through TriggerExtModifyFlow (flow cache, checks, the data step, five Run calls)
// beside the same five RunRequests sent with a bare generated stub on one channel; and
// the time-word rewrite of a record filter with ten time conditions at both depths; and a
// batch of a thousand record events handed to the service's background executor (the
// fan-out of a batch update) beside the same 5,000 bare calls on as many threads.
// The record event needs the Redis test server (CORE_TEST_REDIS) for the caches.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "lib/db/factory.h"
#include "core/flow/data/columns.h"
#include "core/flow/data/flow_data_test_support.h"
#include "core/flow/triggers/triggers.h"
#include "engine/engine.grpc.pb.h"
#include "lib/background/executor.h"
#include "lib/cache/caches.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/loopback_services.h"

namespace {

// Holds both ends of the comparison: the trigger with its dependencies, and a bare stub on a
// channel to the same fake engine. The constructor fires one event and keeps the engine requests
// it caused, so the bare side replays the very payloads the trigger produced.
struct World {
  platform::fakes::FakeGrpcServer grpc;
  platform::fakes::FakeHttpServer http;
  // Members are initialized in declaration order, so the two fake servers have to stand above
  // everything that takes their addresses.
  platform::fakes::LoopbackServices loopback{grpc.address(), http.address()};
  std::shared_ptr<flow::testing::FlowData> data = std::make_shared<flow::testing::FlowData>(platform::ops::Operations(loopback.services()));
  std::shared_ptr<flow::logic::FlowTriggers> triggers;
  std::shared_ptr<grpc::Channel> channel = grpc::CreateChannel(grpc.address(), grpc::InsecureChannelCredentials());
  std::unique_ptr<engine::EngineService::Stub> stub = engine::EngineService::NewStub(channel);
  std::vector<engine::RunRequest> bare;  // the five requests the trigger sent
  json::object event = json::Parse(R"({"id":"r1","extFlowType":"工作表记录增加","_title":"水表","_table":"M1",
                                        "level":3,"note":"x","creator":"U1"})")
                           .as_object();
  // Stays false when the constructor returns early; the benchmarks that use this world test it
  // before doing any work.
  bool ready = false;

  World() {
    const char* addr = std::getenv("CORE_TEST_REDIS");
    if (!addr) return;
    settings::Redis r;
    r.addrs = {addr};
    auto redis = redisdb::NewClient(r);
    // The engine's and the flow service's replies must be scripted before the Fire call below,
    // which already depends on them.
    grpc.Script("/engine.EngineService/Run", platform::fakes::Reply::Of(platform::fakes::RunResponse{"job"}));
    json::array flows;
    // Flows F0 to F4 are all published and all listen for new records of table M1, the table named
    // in the event, so one event leads to five Run calls.
    for (int i = 0; i < 5; ++i) {
      flows.push_back(json::object{{"id", "F" + std::to_string(i)},
                                   {"name", "流程"},
                                   {"status", "published"},
                                   {"settings", json::object{{"eventType", "新增记录时"}, {"table", {{"id", "M1"}}}}},
                                   {"publishFlow", json::array{json::object{{"id", "n1"}}}}});
    }
    grpc.Script("/flow.FlowService/Query",
                platform::fakes::Reply::Of(platform::fakes::Response::Ok(json::Marshal(flows), 5)));
    // The event refers to model M1 and user U1, so both are put in the data source that the caches
    // read from.
    data->Put("table/M1", json::Parse(R"({"id":"M1","schema":{"properties":{"level":{"type":"number"},
                                           "note":{"type":"string"}}}})"));
    data->Put("user/U1", json::Parse(R"({"id":"U1","name":"张三"})"));
    flow::logic::Deps d;
    d.caches = std::make_shared<cache::Caches>(cache::Sources{redis, data});
    d.data = data;
    d.engine = std::make_shared<platform::ops::Operations>(loopback.services());
    d.times = flow::logic::NewStartTimes();
    triggers = std::make_shared<flow::logic::FlowTriggers>(std::move(d));
    Fire();  // warms the caches and the channel, and records the requests
    // This relies on the Run calls having reached the fake engine by the time Fire returns. Each
    // request is rebuilt from its serialized bytes.
    for (const auto& call : grpc.Calls("/engine.EngineService/Run")) {
      engine::RunRequest request;
      request.ParseFromString(call.Request());
      bare.push_back(request);
    }
    // The requests have been copied into bare, so the server's log of the warm-up calls can go.
    grpc.ClearCalls();
    // Anything but five recorded requests would make the two sides do unequal work.
    ready = bare.size() == 5;
  }

  // The five recorded requests sent with the bare stub; false when one failed.
  bool BareRuns() {
    bool ok = true;
    for (const auto& request : bare) {
      // A gRPC client context serves a single call, so metadata and deadline are set anew for each
      // request.
      grpc::ClientContext call;
      call.AddMetadata("x-request-project", "benchflows");
      call.AddMetadata("authorization", "service-token");
      call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
      engine::RunResponse reply;
      // The call stands left of the &&, so it is made even after an earlier failure: if the second
      // request fails, the third to fifth are still sent and the result stays false.
      ok = stub->Run(&call, request, &reply).ok() && ok;
    }
    return ok;
  }

  void Fire() {
    // Each call hands over its own copy, so whatever the trigger does with it, the shared event
    // stays the same. That matters in the batch benchmark, where pool threads call this at the
    // same time.
    json::object e = event;
    triggers->TriggerExtModifyFlow(ctx::Background(), "benchflows", "M1", "user", e, {}, "add", "U1");
  }
};

World& TheWorld() {
  // Built on the first call and shared by the benchmarks that follow, so its warmed caches carry
  // over from one to the next. Callers fetch it before their timed loop, which keeps the setup out
  // of the figures.
  static World* world = new World();  // lives for the whole run
  return *world;
}

void BM_RecordEventFiveFlowsThroughTheTrigger(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError("CORE_TEST_REDIS is not set");
    return;
  }
  for (auto _ : state) w.Fire();
  // The rate counter divides the iterations by the elapsed time. One iteration is one event, so
  // 200 events per second stand for 1,000 Run calls per second.
  state.counters["events_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FiveRunRequestsBareStub(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError("CORE_TEST_REDIS is not set");
    return;
  }
  // One iteration sends all five requests, one after another, and so equals one event on the
  // trigger's side.
  for (auto _ : state) {
    if (!w.BareRuns()) state.SkipWithError("run failed");
  }
  state.counters["events_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The executor as the service builds it (core/app: default options).
constexpr int kBatchEvents = 1000;

void BM_BatchOfEventsThroughTheExecutor(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError("CORE_TEST_REDIS is not set");
    return;
  }
  // The default options also give the bare batch its thread count, so both run on equally many
  // threads. The pool is built before the loop, and starting it is not timed.
  const background::ExecutorOptions options;
  background::Executor pool(options);
  for (auto _ : state) {
    // The tasks hold this counter by reference, so they have to be finished before the iteration
    // ends and it goes out of scope.
    std::atomic<int> left{kBatchEvents};
    for (int i = 0; i < kBatchEvents; ++i) {
      if (!pool.Submit("bench", [&] {
            w.Fire();
            // Counted down only after Fire has returned, so zero means that all thousand events
            // went through the trigger, not merely that they were queued.
            --left;
          })) {
        state.SkipWithError("a start was dropped");
      }
    }
    pool.WaitIdle(std::chrono::minutes(5));
    if (left != 0) state.SkipWithError("starts left over");
  }
  pool.Stop(std::chrono::seconds(5));
  state.counters["threads"] = double(options.threads);
  // Each event makes five Run calls, so one iteration counts as 5,000; two iterations in one
  // second would give 10,000 runs per second.
  state.counters["runs_per_s"] =
      benchmark::Counter(double(state.iterations()) * kBatchEvents * 5, benchmark::Counter::kIsRate);
}

void BM_BatchOfBareRunRequests(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError("CORE_TEST_REDIS is not set");
    return;
  }
  const size_t threads = background::ExecutorOptions{}.threads;
  // Workers only raise this flag; the benchmark state itself is touched by the main thread alone,
  // after the joins.
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        // fetch_add returns the value before the increment, so the workers share out 0 to 999 and
        // each number is taken once. A worker that draws 1000 or more stops, and faster threads
        // simply take more events.
        while (next.fetch_add(1) < kBatchEvents) {
          if (!w.BareRuns()) failed = true;
        }
      });
    }
    // Threads are started and joined within the iteration, so their cost is part of this side's
    // time.
    for (auto& t : workers) t.join();
  }
  if (failed) state.SkipWithError("run failed");
  state.counters["threads"] = double(threads);
  state.counters["runs_per_s"] =
      benchmark::Counter(double(state.iterations()) * kBatchEvents * 5, benchmark::Counter::kIsRate);
}

void BM_TimeWordsOfTenConditions(benchmark::State& state) {
  // The schema declares "day" as a date and "name" as a plain string; the filter below gives
  // "name" the same word as "createTime".
  const flow::logic::Columns columns = flow::logic::ColumnsOfModel(json::Parse(
      R"({"schema":{"properties":{"day":{"type":"string","format":"date"},"name":{"type":"string"}}}})"));
  const json::object filter = json::Parse(R"({
      "createTime":"今天","modifyTime":{"$gte":"前3天","$lt":"now - 2h"},"day":"2024-05-01","name":"今天",
      "$or":[{"createTime":"本周","modifyTime":"nowinstant d"},
             {"$and":[{"createTime":"前2月当前"},{"modifyTime":"当前季度"},{"day":{"$lt":"nowzero + 1w"}}]},
             {"createTime_default":"去年"}]})")
                                 .as_object();
  const ctx::Context c;
  for (auto _ : state) {
    // The rewrite changes the filter in place, so every iteration starts from a fresh copy;
    // otherwise later rounds would meet words already replaced. The copy is included in the
    // measured time.
    json::object f = filter;
    flow::logic::FormatTableDataFilterInMap(c, f, columns, "F1", util::timex::SystemNow);
    benchmark::DoNotOptimize(f);
  }
}

}  // namespace

// Wall-clock time is used because the work is spread over the server's and the pool's threads,
// which the CPU time of the benchmark thread would not show.
BENCHMARK(BM_RecordEventFiveFlowsThroughTheTrigger)->UseRealTime();
BENCHMARK(BM_FiveRunRequestsBareStub)->UseRealTime();
BENCHMARK(BM_BatchOfEventsThroughTheExecutor)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchOfBareRunRequests)->UseRealTime()->Unit(benchmark::kMillisecond);
// Keeps the default CPU timing, as the rewrite is called directly on the benchmark thread.
BENCHMARK(BM_TimeWordsOfTenConditions);
