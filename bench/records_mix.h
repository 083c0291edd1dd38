// The records mix of the load benchmarks: of every 100 requests 35 filtered lists (a page
// of 20 with its count under a filter on "level"), 35 single reads, 15 creates, 12 PATCHes of
// one field and 3 batches of 50 creates, on the model "meters" seeded with kSeeded records
// "m0".."m1999"; and its closed-loop load.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/closed_loop.h"
#include "bench/loopback_client.h"
#include "lib/http/query_escape.h"

namespace records_mix {

constexpr int kSeeded = 2000;  // records at start
constexpr int kBatchSize = 50;
constexpr const char* kModel = R"({"id":"meters","title":"Meters","schema":{"properties":{
    "name":{"type":"string"},"level":{"type":"number"},"site":{"type":"string"}}}})";

enum class Kind { kList, kRead, kCreate, kPatch, kBatch };

// The mix: of every 100 requests, 35 lists, 35 reads, 15 creates, 12 PATCHes, 3 batches,
// spread so that each client's sequence mixes them.
inline Kind KindOf(int64_t i) {
  const int n = static_cast<int>((i * 37) % 100);
  if (n < 35) return Kind::kList;
  if (n < 70) return Kind::kRead;
  if (n < 85) return Kind::kCreate;
  if (n < 97) return Kind::kPatch;
  return Kind::kBatch;
}

inline std::string Seeded(int64_t i) { return "m" + std::to_string(i % kSeeded); }

// The request `i` of client `client`: method, target, body. Created ids are unique per
// side and round (`prefix`).
struct Request {
  std::string method, target, body;
};
inline Request RequestOf(Kind kind, int64_t i, const std::string& prefix) {
  switch (kind) {
    case Kind::kList: {
      const std::string query = R"({"filter":{"level":{"$gte":)" + std::to_string(i % 90) +
                                R"(}},"sort":{"id":1},"limit":20,"withCount":true})";
      return {"GET", "/core/t/meters/d?query=" + http::QueryEscape(query), ""};
    }
    case Kind::kRead:
      return {"GET", "/core/t/meters/d/" + Seeded(i * 7), ""};
    case Kind::kCreate:
      return {"POST", "/core/t/meters/d",
              R"({"id":")" + prefix + std::to_string(i) + R"(","name":"n","level":)" + std::to_string(i % 100) +
                  R"(,"site":"s1"})"};
    case Kind::kPatch:
      return {"PATCH", "/core/t/meters/d/" + Seeded(i * 13), R"({"level":)" + std::to_string(i % 100) + "}"};
    case Kind::kBatch: {
      std::string body = "[";
      for (int k = 0; k < kBatchSize; ++k) {
        body += (k ? "," : "") + std::string(R"({"id":")") + prefix + std::to_string(i) + "-" + std::to_string(k) +
                R"(","name":"n","level":1,"site":"s1"})";
      }
      return {"POST", "/core/t/meters/d/many", body + "]"};
    }
  }
  return {};
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The seeded records, created in batches of 500 through `caller` (the model exists).
inline void Seed(bench_chain::LoopbackClient& caller, const Headers& headers) {
  for (int from = 0; from < kSeeded; from += 500) {
    std::string body = "[";
    for (int i = from; i < from + 500; ++i) {
      body += (i > from ? "," : "") + std::string(R"({"id":"m)") + std::to_string(i) + R"(","name":"n","level":)" +
              std::to_string(i % 100) + R"(,"site":"s1"})";
    }
    const auto reply = caller.Send("POST", "/core/t/meters/d/many", headers, body + "]");
    if (!reply.Failure().empty()) throw std::runtime_error("seeding: " + reply.Failure());
  }
}

// `clients` closed-loop clients on 127.0.0.1:port for `seconds`, each on its own kept-alive
// connection; created ids begin with `prefix`.
inline bench_loop::Result Load(int port, const Headers& headers, int clients, double seconds, const std::string& prefix) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> failed{0};
  std::vector<std::vector<double>> latencies(clients);
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      bench_chain::LoopbackClient caller(port);
      for (int64_t i = t; !stop.load(std::memory_order_relaxed); i += clients) {
        const Request r = RequestOf(KindOf(i), i, prefix);
        const auto start = std::chrono::steady_clock::now();
        const auto reply = caller.Send(r.method, r.target, headers, r.body);
        latencies[t].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (const std::string failure = reply.Failure(); !failure.empty() && failed++ == 0) {
          std::fprintf(stderr, "first failed answer (%s %s): %s\n", r.method.c_str(), r.target.substr(0, 60).c_str(),
                       failure.c_str());
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  return bench_loop::Summed(latencies, seconds, failed);
}

}  // namespace records_mix
