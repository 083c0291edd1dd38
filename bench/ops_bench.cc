// Remote operations against the generic fake on loopback, 16 threads: CreateLog through
// the operation frame (service seam, token, project header, JSON encoding and decoding)
// beside the bare generated stub sending the same request on one fixed channel.
// Calls per second come from the iteration rate; p99_us is the 99th percentile latency
// of each thread's calls, averaged over the threads.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "lib/json/json.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/loopback_services.h"

namespace {

struct World {
  platform::fakes::FakeGrpcServer grpc;
  platform::fakes::FakeHttpServer http;
  platform::fakes::LoopbackServices loopback{grpc.address(), http.address()};
  platform::ops::Operations ops{loopback.services()};
  std::shared_ptr<grpc::Channel> channel = grpc::CreateChannel(grpc.address(), grpc::InsecureChannelCredentials());
  std::unique_ptr<core::LogService::Stub> stub = core::LogService::NewStub(channel);
  const json::value entry = json::Parse(R"({"type":"backup","content":"导出备份","userId":"u1","status":"ok"})");

  World() { grpc.Script("/core.LogService/Create", platform::fakes::Reply::Of(platform::fakes::Response::Ok(R"({"id":"l1"})"))); }
};

World& TheWorld() {
  static World* world = new World();  // lives for the whole run
  return *world;
}

template <class Call>
void Measure(benchmark::State& state, Call call) {
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!call()) {
      state.SkipWithError("call failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p99_us"] = benchmark::Counter(micros[micros.size() * 99 / 100], benchmark::Counter::kAvgThreads);
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
}

void BM_CreateLogThroughOperations(benchmark::State& state) {
  World& w = TheWorld();
  const ctx::Context c;
  Measure(state, [&] {
    json::value result;
    w.ops.CreateLog(c, "p1", w.entry, &result);
    return result.is_object();
  });
}

void BM_CreateLogBareStub(benchmark::State& state) {
  World& w = TheWorld();
  Measure(state, [&] {
    grpc::ClientContext call;
    call.AddMetadata("x-request-project", "p1");
    call.AddMetadata("authorization", "service-token");
    call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    api::CreateRequest request;
    request.set_data(json::Marshal(w.entry));
    api::Response reply;
    return w.stub->Create(&call, request, &reply).ok() && reply.status();
  });
}

BENCHMARK(BM_CreateLogThroughOperations)->Threads(16)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CreateLogBareStub)->Threads(16)->UseRealTime()->MinTime(3);

}  // namespace
