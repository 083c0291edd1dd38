// A unary call through the full chain of the gRPC frame (no given filter) to an operation
// answering a fixed Response, beside bare grpc++ servers answering the same message, under
// the same concurrent load on loopback: calls per second, p99 latency and the ratio to the
// faster bare server. The servers run side by side and the load alternates between them in
// short rounds, so that a change in the machine's other load falls on all alike.
//
// With CORE_TEST_REDIS set, a second full-chain server counts every call in the Redis
// rate limiter, and its figures are reported beside.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "lib/grpc/app.h"
#include "lib/http/redis_rate_limit_store.h"

namespace {

constexpr int kClients = 16;
constexpr int kChannels = 4;
constexpr int kRounds = 6;
constexpr auto kRound = std::chrono::milliseconds(300);  // per server and round

void Answer(api::Response& reply) {
  reply.set_status(true);
  reply.set_code(200);
  reply.set_info("ok");
  reply.set_result(R"({"status":"ok"})");
}

// The generated synchronous service.
class BareSync final : public core::UserService::Service {
  grpc::Status Get(grpc::ServerContext*, const api::GetOrDeleteRequest*, api::Response* reply) override {
    Answer(*reply);
    return grpc::Status::OK;
  }
};

// The generated callback service, answering on grpc++'s own threads.
class BareCallback final : public core::UserService::CallbackService {
  grpc::ServerUnaryReactor* Get(grpc::CallbackServerContext* c, const api::GetOrDeleteRequest*,
                                api::Response* reply) override {
    Answer(*reply);
    auto* reactor = c->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

struct Bare {
  std::unique_ptr<grpc::Service> service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
};

Bare StartBare(std::unique_ptr<grpc::Service> service) {
  Bare b;
  b.service = std::move(service);
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &b.port);
  builder.RegisterService(b.service.get());
  b.server = builder.BuildAndStart();
  return b;
}

class Users : public rpc::GrpcIRouter {
 public:
  void Register(rpc::ServiceRegistry& r) override {
    rpc::MethodBinding get;
    get.name = "Get";
    get.unary = [](rpc::UnaryCall& call) { Answer(static_cast<api::Response&>(*call.reply)); };
    r.Add(rpc::ServiceBinding{"core.UserService", {get}});
  }
};

struct Samples {
  std::vector<double> latencies;
  std::chrono::duration<double> time{0};
  double Rps() const { return time.count() > 0 ? latencies.size() / time.count() : 0; }
  double P99() {
    std::sort(latencies.begin(), latencies.end());
    return latencies.empty() ? 0 : latencies[static_cast<size_t>(latencies.size() * 0.99)];
  }
};

void Load(int port, Samples& out) {
  std::vector<std::unique_ptr<core::UserService::Stub>> stubs;
  for (int i = 0; i < kChannels; ++i) {
    grpc::ChannelArguments args;
    args.SetInt("bench.channel", i);  // a channel of its own, not a shared subchannel
    stubs.push_back(core::UserService::NewStub(grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args)));
  }
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      api::GetOrDeleteRequest req;
      req.set_id("1");
      while (!stop) {
        grpc::ClientContext c;
        c.AddMetadata("x-request-project", "bench");
        api::Response reply;
        auto t0 = std::chrono::steady_clock::now();
        grpc::Status s = stubs[i % kChannels]->Get(&c, req, &reply);
        if (s.ok()) {
          latencies[i].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
      }
    });
  }
  std::this_thread::sleep_for(kRound);
  stop = true;
  for (auto& t : clients) t.join();
  for (auto& l : latencies) out.latencies.insert(out.latencies.end(), l.begin(), l.end());
  out.time += kRound;
}

void BM_FullChainBesideBareServer(benchmark::State& state) {
  http::Settings s;
  s.server.grpc.host = "127.0.0.1";
  s.locale_dir = std::string(CORE_SOURCE_DIR) + "/locales";
  std::shared_ptr<http::RateLimitStore> limiter;
  const char* redis = std::getenv("CORE_TEST_REDIS");
  if (redis != nullptr && *redis != '\0') {
    s.rate_limiter.enable = true;
    s.rate_limiter.count = 1000000000;
    s.redis.addrs = {redis};
    limiter = http::NewRateLimitStore(s);
  }
  for (auto _ : state) {
    Bare sync = StartBare(std::make_unique<BareSync>());
    Bare callback = StartBare(std::make_unique<BareCallback>());
    auto full = rpc::InitGrpcServer(s, rpc::Grpc{std::make_shared<Users>(), {}}, nullptr);
    full->Start();
    std::unique_ptr<rpc::GrpcServer> limited;
    if (limiter) {
      limited = rpc::InitGrpcServer(s, rpc::Grpc{std::make_shared<Users>(), {}}, limiter);
      limited->Start();
    }
    Samples sync_s, callback_s, full_s, limited_s;
    for (int round = 0; round < kRounds; ++round) {
      Load(sync.port, sync_s);
      Load(callback.port, callback_s);
      Load(full->port(), full_s);
      if (limited) Load(limited->port(), limited_s);
    }
    full->Stop();
    if (limited) limited->Stop();
    sync.server->Shutdown();
    callback.server->Shutdown();

    const double bare_rps = std::max(sync_s.Rps(), callback_s.Rps());
    state.counters["bare_sync_rps"] = sync_s.Rps();
    state.counters["bare_sync_p99_us"] = sync_s.P99();
    state.counters["bare_callback_rps"] = callback_s.Rps();
    state.counters["bare_callback_p99_us"] = callback_s.P99();
    state.counters["full_rps"] = full_s.Rps();
    state.counters["full_p99_us"] = full_s.P99();
    state.counters["full_over_bare"] = bare_rps > 0 ? full_s.Rps() / bare_rps : 0;
    if (limited) {
      state.counters["limiter_rps"] = limited_s.Rps();
      state.counters["limiter_p99_us"] = limited_s.P99();
      state.counters["limiter_over_bare"] = bare_rps > 0 ? limited_s.Rps() / bare_rps : 0;
    }
  }
}
BENCHMARK(BM_FullChainBesideBareServer)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
