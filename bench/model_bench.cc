// Model layouts: a page of 100 records with its count read on SQLite through the model's
// cached run-time layout and into its JSON form, beside the same read through a fixed
// kind of the same columns; and a layout build of a 50-field definition beside a cache hit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/model/store/layout.h"
#include "core/model/store/layout_cache.h"
#include "core/model/store/store.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/entity/schema.h"
#include "lib/json/json.h"

namespace {

// Fill size and expected count in one: each row is saved with status 1, so the filter in `page`
// matches the whole table and both page benchmarks compare the returned count with this number.
// The page skips 200 and takes 100, so fewer than 300 rows would leave it short.
constexpr int kRows = 1000;

// The columns of the model's fields: two texts, an integer, a float, a boolean, a time.
json::object Definition() {
  return json::Parse(R"({"id":"pump","schema":{"properties":{
      "name":{"type":"string"},"status":{"type":"number"},"score":{"type":"number","dbType":"Double"},
      "enabled":{"type":"boolean"},"installed":{"type":"string","format":"datetime"},"note":{"type":"string"}}}})")
      .as_object();
}

// The fixed kind holding the same columns as the model's record table.
const entity::Schema& FixedPump() {
  // Built once on first use and kept for the whole run, because callers hold a reference to it and
  // pointers to its table. It reads the table that Fixture creates from Definition(), so a field
  // changed there has to change here too; id, creator and the two times below are not among the
  // definition's properties.
  static const entity::Schema s = [] {
    entity::Schema s("pump", "pump");
    s.Text("name", "");
    s.Int("status", "");
    s.Double("score", "");
    s.Bool("enabled", "");
    s.Time("installed", "");
    s.Text("note", "");
    s.Id("唯一标识");
    s.Text("creator", "创建者");
    s.Time("connectTime", "通信时间");
    s.CreateTime("创建时间", "createTime_default");
    s.Finish();
    return s;
  }();
  return s;
}

// A store filled afresh for each run of a page benchmark, outside the timed loop. The directory
// name is fixed, so two fixtures alive at once would delete each other's files.
struct Fixture {
  std::string dir = (std::filesystem::temp_directory_path() / "model-bench").string();
  std::shared_ptr<db::Client> client;
  std::shared_ptr<model::layout::LayoutCaches> caches = std::make_shared<model::layout::LayoutCaches>();
  std::unique_ptr<model::store::TableSchema> store;
  db::QueryOption page = db::QueryOption::FromJson(
      json::Parse(R"({"filter":{"status":1},"sort":{"id":1},"skip":200,"limit":100,"withCount":true})"));

  Fixture() {
    // Rows left by a run that ended early would otherwise still be there and upset the count.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = dir + "/core.db";
    s.max_open_conns = 2;
    s.max_idle_conns = 2;
    s.log_level = 1;
    client = db::NewClient(s);
    store = std::make_unique<model::store::TableSchema>(client, caches);
    // The table has to exist before Save below writes to it.
    store->layouts().ChangeTableStruct("p", "pump", Definition());
    model::layout::Layout layout = store->layouts().GetRecordLayout("p", Definition());
    // Each record carries a raw pointer to the layout's table, so `layout` must stay alive until
    // Save has returned.
    std::vector<db::Record> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
      char id[16];
      // Zero padding makes text order follow number order, r00000 to r00999, so the sort on id
      // gives a predictable page.
      std::snprintf(id, sizeof id, "r%05d", i);
      rows[i] = {entity::RowFromJson(*layout, json::object{{"id", id},
                                                           {"name", "pump " + std::to_string(i)},
                                                           {"status", 1},
                                                           {"score", i * 0.5},
                                                           {"enabled", i % 2 == 0},
                                                           {"installed", "2024-05-01T08:00:00Z"},
                                                           {"note", "kept"}}),
                 layout.get()};
    }
    client->Save(ctx::Context(), "p", "pump", &rows);
  }
  ~Fixture() {
    // The client lets go of the database before its directory is removed.
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

void BM_PageThroughCachedLayout(benchmark::State& state) {
  Fixture f;
  const json::object definition = Definition();
  for (auto _ : state) {
    // The lookup sits inside the timed loop so that its cost counts as part of each page. The
    // local also keeps the layout alive while `h` points at it.
    model::layout::Layout layout = f.store->layouts().GetRecordLayout("p", definition);
    db::Holder h;
    h.type = layout.get();
    int64_t n = f.client->FindFilter(ctx::Context(), "p", "pump", f.page, &h);
    json::array docs;
    for (const auto& row : h.rows) docs.push_back(entity::RowToJson(*layout, row));
    // `n` counts the matches before skip and limit, 1000 here, while `docs` holds just the page of
    // 100.
    if (n != kRows || docs.size() != 100) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(docs);
  }
}
BENCHMARK(BM_PageThroughCachedLayout);

void BM_PageThroughFixedKind(benchmark::State& state) {
  Fixture f;
  const entity::Schema& kind = FixedPump();
  for (auto _ : state) {
    db::Holder h;
    h.type = &kind.Table();
    // Same table, query and client set-up as the cached-layout run; the difference lies in where
    // the layout comes from and how a row becomes JSON.
    int64_t n = f.client->FindFilter(ctx::Context(), "p", "pump", f.page, &h);
    json::array docs;
    for (const auto& row : h.rows) docs.push_back(kind.RowJson(row));
    if (n != kRows || docs.size() != 100) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(docs);
  }
}
BENCHMARK(BM_PageThroughFixedKind);

json::object FiftyFields() {
  json::object props;
  const char* types[] = {R"({"type":"string","title":"t"})", R"({"type":"number"})",
                         R"({"type":"number","dbType":"Double"})", R"({"type":"boolean"})",
                         R"({"type":"string","format":"date"})"};
  // The five types repeat in turn, ten fields of each: field_7 takes types[2], the Double.
  for (int i = 0; i < 50; ++i) props["field_" + std::to_string(i)] = json::Parse(types[i % 5]);
  return json::object{{"id", "wide"}, {"schema", json::object{{"properties", props}}}};
}

void BM_LayoutBuild50Fields(benchmark::State& state) {
  const json::object definition = FiftyFields();
  // Calls the builder directly, so each iteration pays for a full build with no cache between.
  for (auto _ : state) benchmark::DoNotOptimize(model::layout::RecordTable(definition, {63, 0}));
}
BENCHMARK(BM_LayoutBuild50Fields);

void BM_LayoutCacheHit(benchmark::State& state) {
  const json::object definition = FiftyFields();
  model::layout::ProjectTableDataDynamicStruct cache;
  const auto build = [&] { return model::layout::RecordTable(definition, {63, 0}); };
  // Fills the entry before timing starts, so the loop measures lookups under the same two keys and
  // not the first build.
  cache.GetOrBuild("p", "wide", build);
  for (auto _ : state) benchmark::DoNotOptimize(cache.GetOrBuild("p", "wide", build));
}
BENCHMARK(BM_LayoutCacheHit);

}  // namespace
