// A model create end to end through the model logic on SQLite (checks, completion, the
// three migrations, the row with its relations; no broker and no log) beside the DDL
// statements and the insert it runs, made directly through the SQL client with layouts
// built once. Each iteration makes a new model.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/model/store/layout.h"
#include "core/model/store/layout_cache.h"
#include "core/model/logic.h"
#include "core/model/store/store.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"
#include "lib/json/json.h"

namespace {

constexpr int kModels = 300;

const char* kDefinition = R"({"title":"泵","function":["device"],"schema":{"properties":{
    "name":{"type":"string","config":"文本"},"status":{"type":"number","config":"数字"},
    "score":{"type":"number","dbType":"Double"},"enabled":{"type":"boolean"},
    "installed":{"type":"string","format":"datetime","config":"时间"},"note":{"type":"string","config":"文本"},
    "site":{"type":"object","relate":{"id":"sites"}},"tags":{"type":"array"}},
    "form":["name","status","score","enabled","installed","note","site","tags"]}})";

struct Fixture {
  std::string dir = (std::filesystem::temp_directory_path() / "model-create-bench").string();
  std::shared_ptr<db::Client> client;
  std::shared_ptr<model::store::TableSchema> store;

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
    for (const auto* kind : {&entity::TableDashboard(), &entity::TableRelations(), &entity::TableRecord()}) {
      client->UpdateTable(ctx::Context(), "p", kind->TableName(), kind->Table());
    }
  }
  ~Fixture() {
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

std::string ModelID(int64_t i) {
  char id[32];
  std::snprintf(id, sizeof id, "m%07lld", static_cast<long long>(i));
  return id;
}

void BM_ModelCreateEndToEnd(benchmark::State& state) {
  Fixture f;
  model::logic::Deps deps;
  deps.store = f.store;
  deps.db = f.client;
  model::logic::TableSchema logic(model::logic::Settings{"root"}, std::move(deps));
  const model::logic::Caller caller{"u1", "", "service"};
  const json::object definition = json::Parse(kDefinition).as_object();
  int64_t i = 0;
  for (auto _ : state) {
    json::object doc = definition;
    doc["id"] = ModelID(i);
    doc["title"] = "泵" + std::to_string(i++);
    benchmark::DoNotOptimize(logic.Create(ctx::Context(), "p", caller, std::move(doc)));
  }
}
BENCHMARK(BM_ModelCreateEndToEnd)->Iterations(kModels);

void BM_ModelCreateStatementsOnly(benchmark::State& state) {
  Fixture f;
  json::object definition = json::Parse(kDefinition).as_object();
  definition["id"] = ModelID(0);
  const entity::IdentifierLimit limit = f.store->ColumnLimit();
  const entity::TableDesc record = model::layout::RecordTable(definition, limit);
  const entity::TableDesc asset = model::layout::AssetRecordTable(definition, limit);
  const entity::TableDesc collection = model::layout::ModelRow(model::layout::Features(definition), limit);
  json::object data = definition;
  model::layout::DynamicRow row = model::layout::RequestModelRow(data, definition, limit);
  const std::vector<entity::Row> relations = model::store::TableSchema::GetTableRelations(definition);
  int64_t i = 0;
  for (auto _ : state) {
    const std::string id = ModelID(i++);
    f.client->UpdateTable(ctx::Context(), "p", id, record);
    f.client->UpdateTable(ctx::Context(), "p", "table_record", asset);
    f.client->UpdateTable(ctx::Context(), "p", "table", collection);
    row.row.Set("id", id);
    f.client->Transaction([&](db::SimpleClient& tx) {
      std::vector<db::Record> rows{db::Record{row.row, row.layout.get()}};
      tx.Create(ctx::Context(), "p", "table", &rows);
      std::vector<db::Record> links;
      for (entity::Row r : relations) {
        r.Set("tableId", id);
        links.push_back(db::Record{std::move(r), &entity::TableRelations().Table()});
      }
      tx.Create(ctx::Context(), "p", "table_relations", &links);
    });
  }
}
BENCHMARK(BM_ModelCreateStatementsOnly)->Iterations(kModels);

}  // namespace
