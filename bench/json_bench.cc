// The JSON writer and reader of stored documents against Boost.JSON's own serialize and
// parse, on a typical record document of 30 fields.
#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "lib/json/json.h"

namespace {

// Every benchmark here except the page data one works on this value. It mixes short strings,
// integers, doubles, booleans, non-ASCII text and characters that need escaping, with one integer
// too large for 32 bits. Boost.JSON turns a braced list into an object when each element is a pair
// starting with a string, so "location" becomes an object while "tags", a list of plain strings,
// becomes an array.
json::value RecordDocument() {
  return json::object{
      {"id", "65f1c2a9e4b0a1b2c3d4e5f6"},
      {"name", "Boiler feed pump 3"},
      {"description", "Feed pump of boiler line 3, east hall <B-3>"},
      {"type", "pump"},
      {"modelId", "65f1c2a9e4b0a1b2c3d4e000"},
      {"departmentId", "65f1c2a9e4b0a1b2c3d4e111"},
      {"creator", "admin"},
      {"createTime", "2024-05-01T08:30:00+08:00"},
      {"modifyTime", "2024-05-02T17:45:12+08:00"},
      {"online", true},
      {"disabled", false},
      {"status", 2},
      {"sort", 17},
      {"port", 502},
      {"slaveId", 3},
      {"interval", 1000},
      {"timeout", 3.5},
      {"temperature", 78.25},
      {"pressure", 1.0132e5},
      {"flow", 0.000125},
      {"runHours", int64_t{123456789012}},
      {"serial", "SN-2024-000317"},
      {"location", {{"lng", 116.397128}, {"lat", 39.916527}, {"address", "北京市东城区东华门街道"}}},
      {"tags", {"pump", "boiler", "line-3", "critical"}},
      {"ip", "192.168.10.31"},
      {"protocol", "modbus-tcp"},
      {"vendor", "Acme & Sons"},
      {"firmware", "v2.4.1"},
      {"remark", "inspected 2024-04-28; bearing noise \"low\""},
      {"ownerUser", {{"id", "65f1c2a9e4b0a1b2c3d4e222"}, {"name", "张三"}}},
  };
}

void BM_Marshal(benchmark::State& state) {
  json::value doc = RecordDocument();
  // The document is built before the loop, so only the writer is timed; DoNotOptimize keeps the
  // compiler from dropping the unused result.
  for (auto _ : state) benchmark::DoNotOptimize(json::Marshal(doc));
  // Runs after timing has stopped, so the extra Marshal for the output length costs nothing in the
  // figures.
  state.SetBytesProcessed(state.iterations() * json::Marshal(doc).size());
}
BENCHMARK(BM_Marshal);

// A dashboard document whose data text is 2,000 cells of about 1 KiB (2 MB), with blocks
// of 1 MiB and more mapped on their own, as the service has the allocator do it.
void BM_MarshalPageData(benchmark::State& state) {
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  std::string data = R"({"cells":{)";
  for (int i = 0; i < 2000; ++i) {
    // The comma goes before every cell but the first. Numbers from 1000 to 2999 keep all keys four
    // digits long, so each cell is 984 bytes and the whole text comes to 1,970,011 bytes.
    data += (i ? ",\"text_" : "\"text_") + std::to_string(1000 + i) + R"(":{"style":")" + std::string(960, 'x') + "\"}";
  }
  data += "}}";
  // The data goes in as one string, not as a parsed object, so the writer must escape each quote
  // inside it: six per cell, over 12,000 in all.
  const json::value doc = json::object{{"id", "65f1c2a9e4b0a1b2c3d4e5f6"}, {"name", "画面"}, {"data", data}};
  for (auto _ : state) benchmark::DoNotOptimize(json::Marshal(doc));
  state.SetBytesProcessed(state.iterations() * json::Marshal(doc).size());
}
// The mallopt setting holds for the whole process, so it also applies to the benchmarks that run
// after this one.
BENCHMARK(BM_MarshalPageData);

void BM_MarshalOrdered(benchmark::State& state) {
  json::value doc = RecordDocument();
  for (auto _ : state) benchmark::DoNotOptimize(json::MarshalOrdered(doc));
  state.SetBytesProcessed(state.iterations() * json::MarshalOrdered(doc).size());
}
BENCHMARK(BM_MarshalOrdered);

void BM_BoostSerialize(benchmark::State& state) {
  json::value doc = RecordDocument();
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(doc));
  // The rate counts Boost's own output; should the two writers' lengths differ, time per iteration
  // is the fairer comparison.
  state.SetBytesProcessed(state.iterations() * boost::json::serialize(doc).size());
}
BENCHMARK(BM_BoostSerialize);

void BM_Parse(benchmark::State& state) {
  std::string text = json::Marshal(RecordDocument());
  // The parsed value is destroyed within the iteration, so freeing it is part of the measured
  // time.
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Parse);

void BM_BoostParse(benchmark::State& state) {
  // Same input text as in BM_Parse, so the bytes per second of the two readers compare directly.
  std::string text = json::Marshal(RecordDocument());
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_BoostParse);

// Both readers in turn over one stretch of time, so that the load of a shared machine falls
// on both alike: "ratio" is the service's reader's time over Boost.JSON's. Repetitions give
// its min, median and max.
void BM_ParseAgainstBoost(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string text = json::Marshal(RecordDocument());
  // The clock is read only twice per 32 parses, which keeps its own cost a small share of each
  // measurement.
  constexpr int kBatch = 32;
  Clock::duration ours{}, theirs{};
  bool oursFirst = true;
  for (auto _ : state) {
    const auto batch = [&](auto parse) {
      const auto start = Clock::now();
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(parse());
      return Clock::now() - start;
    };
    const auto own = [&] { return json::Parse(text); };
    const auto boost = [&] { return boost::json::parse(text); };
    // The reader that goes first changes with every iteration, so an advantage or penalty of
    // running first is shared evenly, give or take one iteration.
    if (oursFirst) {
      ours += batch(own);
      theirs += batch(boost);
    } else {
      theirs += batch(boost);
      ours += batch(own);
    }
    oursFirst = !oursFirst;
  }
  // With 3 ms spent in json::Parse and 2 ms in Boost the ratio is 1.5; below 1 the service's
  // reader is the faster.
  state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseAgainstBoost)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace
