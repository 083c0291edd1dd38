// The script engine and the template conversion of flow configurations.
#include <benchmark/benchmark.h>

#include "lib/expr/context.h"
#include "lib/expr/convert.h"
#include "lib/json/json.h"
#include "lib/script/engine.h"

namespace {

script::Engine& SharedEngine() {
  static script::Engine engine;
  return engine;
}

// A new instance with every library loaded.
void BM_NewInstance(benchmark::State& state) {
  auto& engine = SharedEngine();
  for (auto _ : state) benchmark::DoNotOptimize(engine.GetVm());
}
BENCHMARK(BM_NewInstance)->Unit(benchmark::kMillisecond);

// One call of a small handler on a cached instance (cache lookup and argument conversion
// included).
void BM_CallCachedHandler(benchmark::State& state) {
  auto& engine = SharedEngine();
  const char* script = "function handler(a){ return a.x * 2 + 1 }";
  std::vector<json::value> args = {json::Parse(R"({"x":20})")};
  engine.Run("bench", script, args);
  for (auto _ : state) benchmark::DoNotOptimize(engine.Run("bench", script, args));
}
BENCHMARK(BM_CallCachedHandler)->Unit(benchmark::kMicrosecond);

class NoRecords : public expr::Records {
 public:
  json::value Table(const ctx::Context&, std::string_view, std::string_view) override { return nullptr; }
  json::value Department(const ctx::Context&, std::string_view, std::string_view) override { return nullptr; }
  json::value User(const ctx::Context&, std::string_view, std::string_view) override { return nullptr; }
  json::value TableRecord(const ctx::Context&, std::string_view, std::string_view, std::string_view) override {
    return nullptr;
  }
  json::value SystemVariableValue(const ctx::Context&, std::string_view, std::string_view) override { return 1; }
};

// A flow configuration of 50 nodes, each with plain values, previous-node variables, the
// time, a system variable and (every fifth node) a script span.
void BM_ConvertFlowConfiguration50Nodes(benchmark::State& state) {
  json::array nodes;
  for (int i = 0; i < 50; ++i) {
    json::object node{{"id", "node" + std::to_string(i)},
                      {"type", "transform"},
                      {"x", i * 10},
                      {"_config",
                       json::object{{"target", "{{start.device.id}}"},
                                    {"label", "value {{start.device.value}} at {{#$time}}"},
                                    {"limit", "{{#$systemVariable.limit}}"},
                                    {"filter", json::object{{"@#$gte", "{{start.device.value}}"}}},
                                    {"tags", json::array{"a", "b", "{{start.device.tags}}"}}}}};
    if (i % 5 == 0) node["_config"].as_object()["expr"] = "{#{{start.device.value}} * 2 + 1#}";
    nodes.push_back(std::move(node));
  }
  json::value config = json::object{{"nodes", std::move(nodes)}};
  std::string variables =
      R"({"#project":"bench","start":{"device":{"id":"d1","value":21.5,"tags":["t1","t2"]}}})";
  expr::Context e;
  e.records = std::make_shared<NoRecords>();
  e.engine = &SharedEngine();
  ctx::Context c = expr::StoreContext(ctx::Background(), &e);
  expr::ConvertVariable(c, variables, config);  // the script instance is made once
  for (auto _ : state) benchmark::DoNotOptimize(expr::ConvertVariable(c, variables, config));
}
BENCHMARK(BM_ConvertFlowConfiguration50Nodes)->Unit(benchmark::kMicrosecond);

}  // namespace
