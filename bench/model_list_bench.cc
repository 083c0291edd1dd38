// The model list: a page of 20 of 500 models with feature columns through the model
// logic's Query (as the root user, no warning service), beside the same page read by the
// two store reads it makes (the feature lists, then the rows with the union's columns).
// The difference is the logic's own share: the clean-up of each document and the union.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/model/store/layout_cache.h"
#include "core/model/logic_impl.h"
#include "core/model/store/store.h"
#include "core/model/store/store_writes.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/json/json.h"

namespace {

// Seeds a new SQLite file with generated models, then times two ways of reading the same page of
// 20. Each benchmark builds its own Fixture before its loop, so seeding stays out of the measured
// time, and both start from the fixture's one query option. Both also check the total and the page
// size, so a short read shows up as an error and not as a fast result.
constexpr int kModels = 500;
constexpr const char* kRoot = "root";

// Odd models have both functions and a computed block, even ones only device, so a page mixes the
// two kinds. The id is padded to four digits to make text order equal number order: skip 200
// sorted by id starts at m0200.
json::object Model(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "m%04d", i);
  json::array tags;
  for (int t = 0; t < 5; ++t) {
    tags.push_back(json::object{{"id", "t" + std::to_string(t)}, {"name", "point"}, {"timeoutWarn", json::object{{"level", 1}}}});
  }
  json::object doc{{"id", id},
                   {"title", std::string("model ") + id},
                   {"creator", kRoot},
                   {"function", i % 2 ? json::array{"device", "computed"} : json::array{"device"}},
                   {"device", json::object{{"driver", "modbus"}, {"groupId", "g1"}, {"tags", std::move(tags)}}},
                   {"schema", json::object{{"properties", json::object{{"name", json::object{{"type", "string"}}}}}}}};
  if (i % 2) doc["computed"] = json::object{{"tags", json::array{json::object{{"id", "c1"}}}}};
  return doc;
}

struct Fixture {
  std::string dir = (std::filesystem::temp_directory_path() / "model-list-bench").string();
  std::shared_ptr<db::Client> client;
  std::shared_ptr<model::store::TableSchema> store;
  std::unique_ptr<model::logic::TableSchema> logic;
  db::QueryOption page = db::QueryOption::FromJson(json::Parse(
      R"({"sort":{"id":1},"skip":200,"limit":20,"withCount":true,"project":{"title":1,"function":1,"device":1,"computed":1}})"));

  Fixture() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = dir + "/core.db";
    s.max_open_conns = 2;
    s.max_idle_conns = 2;
    s.log_level = 1;
    client = db::NewClient(s);
    store = std::make_shared<model::store::TableSchema>(client, std::make_shared<model::layout::LayoutCaches>());
    const ctx::Context c;
    // Model 1 is odd and so names both functions; this one call covers what the even models need
    // too. It comes before the loop because each row below is built from the project's layout.
    store->layouts().ChangeTableStructStruct("p", Model(1));
    for (int i = 0; i < kModels; ++i) {
      json::object definition = Model(i);
      json::object data = definition;
      model::layout::DynamicRow row = store->layouts().GetTableStruct("p", data, definition);
      store->writes().CreateWrap(c, "p", &row, definition, {});
    }
    model::logic::Deps deps;
    deps.store = store;
    deps.db = client;
    logic = std::make_unique<model::logic::TableSchema>(model::logic::Settings{kRoot}, std::move(deps));
  }
  ~Fixture() {
    // The store and the logic still hold the client while this body runs, so it is closed by hand
    // before its database directory is removed.
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

void BM_ModelListPageThroughLogic(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    model::logic::Page page = f.logic->Query(ctx::Context(), "p", kRoot, f.page);
    if (page.total != kModels || page.models.size() != 20) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ModelListPageThroughLogic);

void BM_ModelListPageTwoStoreReads(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    // The first read fetches only the function lists. Its count is switched off because the second
    // read supplies the total.
    db::QueryOption first = f.page;
    first.project = json::object{{"function", 1}};
    first.with_count = false;
    std::vector<entity::Row> rows;
    f.store->Query(ctx::Context(), "p", first, &rows);
    db::QueryOption second = f.page;
    second.project["id"] = 1;
    // The union is written out, not computed from the rows just read: m0200 has device and m0201
    // has device and computed, so the page's union is these two. This keeps the work of forming it
    // out of the baseline.
    const json::object definition{{"id", ""}, {"function", json::array{"device", "computed"}}};
    std::vector<json::object> docs;
    int64_t total = f.store->QueryDynamic(ctx::Context(), "p", second, definition, &docs);
    if (total != kModels || docs.size() != 20) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(docs);
  }
}
BENCHMARK(BM_ModelListPageTwoStoreReads);

}  // namespace
