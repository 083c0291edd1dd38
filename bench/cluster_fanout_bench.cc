// Fan-out of messages published on the cluster's MQTT broker to "tabledata" sessions opened
// through load balancers in front of running instances of the service
// (bench/cluster_bench.sh starts them): the same number of sessions through each named
// balancer in turn (one in front of a single instance holds them all; one in front of three
// spreads them round robin), rounds alternating. Per round: frames per second from the first
// publish to the last receipt, and p50/p99 from publish to receipt.
//
//   cluster_fanout_bench TOKEN SOCKETS MESSAGES ROUNDS NAME=PORT...
//
// Needs CORE_TEST_MQTT (the cluster's broker); sessions of the project "default".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/cluster_args.h"
#include "bench/test_broker.h"
#include "bench/websocket_clients.h"
#include "lib/context/context.h"
#include "lib/http/query_escape.h"
#include "lib/log/logger.h"

namespace {

using websocket_clients::ClientLink;
using websocket_clients::Figures;
using websocket_clients::NowUs;

constexpr const char* kProject = "default";

void Publish(mq::MQ& broker, int seq) {
  broker.Publish(ctx::Context(), {"tabledata", kProject, "m1", "r1"},
                 R"({"name":"pump","seq":)" + std::to_string(seq) + R"(,"sent":)" + std::to_string(NowUs()) + "}");
}

// Opens the sessions through the balancer, waits until each is served, publishes the round
// and closes them again.
Figures Round(ClientLink& clients, mq::MQ& broker, int port, const std::string& token, size_t sockets, int messages) {
  const std::string target = "/core/ws/tabledata?x-request-project=" + std::string(kProject) +
                             "&token=" + http::QueryEscape(token) +
                             "&query=" + http::QueryEscape(R"([{"tableId":"m1","all":true}])");
  const std::string opened =
      clients.Ask("open \"sent\": " + std::to_string(port) + " " + std::to_string(sockets) + " " + target);
  if (std::stoul(opened) != sockets) std::fprintf(stderr, "opened %s of %zu\n", opened.c_str(), sockets);
  // A session is filed a moment after its handshake: publish until every socket has one.
  for (int i = 0; i < 600; ++i) {
    Publish(broker, 0);
    if (EveryClientHasOne(clients)) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last warm-up frames in
  clients.Ask("reset");
  for (int i = 1; i <= messages; ++i) Publish(broker, i);
  const Figures f = Collect(clients, messages);
  clients.Ask("close");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the instances let go of the sockets
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  websocket_clients::RaiseDescriptorLimit();
  ClientLink clients;  // forked before any thread
  if (argc < 6 || !std::getenv("CORE_TEST_MQTT")) {
    std::fprintf(stderr, "usage: CORE_TEST_MQTT=HOST:PORT %s TOKEN SOCKETS MESSAGES ROUNDS NAME=PORT...\n", argv[0]);
    return 2;
  }
  logger::Default().SetLevel(2);
  const std::string token = argv[1];
  const size_t sockets = std::stoul(argv[2]);
  const int messages = std::atoi(argv[3]);
  const int rounds = std::atoi(argv[4]);
  const auto balancers = bench_cluster::Balancers(argc, argv, 5);
  const auto broker = bench_mq::TestBroker();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // connected
  std::map<std::string, std::map<std::string, std::vector<double>>> figures;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [name, port] : balancers) {
      const Figures f = Round(clients, *broker, port, token, sockets, messages);
      std::printf("%-5s round %d: %zu sockets, %d messages: %9.0f frames/s, p50 %8.1f ms, p99 %8.1f ms, %s %zu frames\n",
                  name.c_str(), round, sockets, messages, f.frames_per_s, f.p50_ms, f.p99_ms,
                  f.complete ? "all" : "incomplete:", f.frames);
      std::fflush(stdout);
      figures[name]["frames/s"].push_back(f.frames_per_s);
      figures[name]["p50 ms"].push_back(f.p50_ms);
      figures[name]["p99 ms"].push_back(f.p99_ms);
    }
  }
  std::printf("min / median / max over %d rounds:\n", rounds);
  for (const auto& [name, port] : balancers) {
    std::printf("%-5s", name.c_str());
    for (const auto& [figure, values] : figures[name]) std::printf("  %s %s;", figure.c_str(), bench_cluster::Spread(values).c_str());
    std::printf("\n");
  }
  return 0;
}
