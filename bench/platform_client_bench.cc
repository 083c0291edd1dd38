// One remote operation through the platform client (discovery, node filter, round robin,
// the cached service token, the channel of the chosen instance, the generated stub) beside
// the bare generated stub on one fixed channel, both sending the same LogService Create
// request to the same fake core service, 16 threads on loopback: calls per second, p99
// latency and the ratio. The load alternates between the two in short rounds, so that a
// change in the machine's other load falls on both alike. The instance list comes from an
// etcd stand-in that answers one fixed listing (discovery is off the call path once made).
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "lib/grpc/call.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "platform/api/apicontext.h"
#include "platform/client/client.h"
#include "platform/client/credential.h"
#include "platform/client/etcd_registry.h"
#include "platform/testing/fake_grpc_server.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 6;
constexpr auto kRound = std::chrono::milliseconds(300);
constexpr const char* kMethod = "/core.LogService/Create";

using Clock = std::chrono::steady_clock;

// Both services at the fake's address; the watch only waits to be stopped.
class FixedStore final : public platform::client::RegistryStore, public config::EtcdConn {
 public:
  explicit FixedStore(std::string address) : address_(std::move(address)) {}
  Listing List(const std::string& prefix, std::chrono::seconds) override {
    return Listing{{{prefix + "1", R"({"id":"1","name":"fake","endpoints":["grpc://)" + address_ + R"("]})"}}, 1};
  }
  void Watch(const std::string&, int64_t, const OnChange&, const std::function<bool()>& stopped) override {
    while (!stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  config::KeyValues GetPrefix(const std::string&) override { return {}; }
  void Close() override {}

 private:
  std::string address_;
};

api::CreateRequest Request() {
  api::CreateRequest request;
  request.set_data(R"({"action":"login","user":"bench","detail":"a log line of ordinary length"})");
  return request;
}

bool CallWith(core::LogService::Stub& stub, const std::string& token, std::chrono::seconds timeout) {
  grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + timeout);
  call.AddMetadata("x-request-project", "default");
  call.AddMetadata("authorization", token);
  api::Response reply;
  return stub.Create(&call, Request(), &reply).ok() && reply.status();
}

struct Figures {
  uint64_t calls = 0;
  double seconds = 0;
  std::vector<double> micros;
};

// Runs `call` on kThreads threads for one round, adding to `figures`.
void Round(const std::function<bool()>& call, Figures& figures) {
  std::mutex mu;
  std::atomic<bool> failed{false};
  const Clock::time_point start = Clock::now(), end = start + kRound;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      while (Clock::now() < end) {
        const Clock::time_point t = Clock::now();
        if (!call()) failed = true;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      }
      std::lock_guard<std::mutex> lock(mu);
      figures.micros.insert(figures.micros.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  if (failed) throw std::runtime_error("a call failed");
  figures.seconds += std::chrono::duration<double>(Clock::now() - start).count();
}

double P99(std::vector<double> micros) {
  if (micros.empty()) return 0;
  std::sort(micros.begin(), micros.end());
  return micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_CreateLogThroughThePlatformClient(benchmark::State& state) {
  // Info lines of the instance choice are not written: the comparison is of the call path.
  logger::SetDefault(logger::NewLogger(std::make_shared<logger::MemoryWriter>(), logger::Form::kText, {}, 3));
  platform::fakes::FakeGrpcServer fake;
  fake.Script(kMethod, platform::fakes::Reply::Of(platform::fakes::Response::Ok("{}")));
  fake.Script("/vsk.UserService/GetToken",
              platform::fakes::Reply::Of(platform::fakes::Response::Ok(
                  R"({"tokenType":"Bearer","expiresAt":9999999999,"accessToken":"service-token"})")));
  FixedStore store(fake.address());
  platform::client::EtcdRegistry registry(store);
  platform::client::Config config;
  config.type = "tenant";
  std::unique_ptr<platform::client::Client> client = platform::client::NewClient(store, registry, config);
  platform::client::Services services = client->services();

  auto through_client = [&] {
    const ctx::Context c = platform::apicontext::GetGrpcContext(ctx::Background(), {{"x-request-project", "default"}});
    std::optional<std::string> token = platform::client::CallAuthorization(*services.token, kMethod, c);
    auto stub = core::LogService::NewStub(services.core->PickChannel(kMethod));
    return CallWith(*stub, token.value_or(""), services.core->Timeout());
  };
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(rpc::kMaxMessageBytes);
  args.SetMaxSendMessageSize(rpc::kMaxMessageBytes);
  auto bare_stub =
      core::LogService::NewStub(grpc::CreateCustomChannel(fake.address(), grpc::InsecureChannelCredentials(), args));
  auto bare = [&] { return CallWith(*bare_stub, "service-token", std::chrono::seconds(120)); };

  for (auto _ : state) {
    Figures ours, theirs;
    for (int r = 0; r < kRounds; ++r) {
      Round(through_client, ours);
      Round(bare, theirs);
    }
    ours.calls = ours.micros.size();
    theirs.calls = theirs.micros.size();
    const double ours_rate = ours.calls / ours.seconds, bare_rate = theirs.calls / theirs.seconds;
    state.counters["client_calls_per_s"] = ours_rate;
    state.counters["bare_calls_per_s"] = bare_rate;
    state.counters["ratio"] = ours_rate / bare_rate;
    state.counters["client_p99_us"] = P99(ours.micros);
    state.counters["bare_p99_us"] = P99(theirs.micros);
  }
  client->Close();
}
BENCHMARK(BM_CreateLogThroughThePlatformClient)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
