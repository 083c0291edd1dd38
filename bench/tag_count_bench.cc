// The data-point counts of GET "/core/auth/tag" on SQLite: 20 device models of 500 assets
// each, every asset with a per-asset row of its own points, counted through
// record::count::logic::TagCounts beside the same three reads (the device models, each
// model's records, its per-asset rows) made directly through lib/db and counted by hand,
// each alone and both in alternating rounds. Both sides send 1 + 2 x 20 statements.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/model/reads.h"
#include "core/permission/reads.h"
#include "core/record/count/reads.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"

namespace {

// Seeds a temporary SQLite database and times two ways of reaching a device-point total over it.
// Project's constructor writes the models, records and asset rows, and its destructor removes
// them. Shared() builds that one Project on first use, so the benchmarks read the same rows and
// none of them writes. CountThroughTheLogic and CountByHand have the same signature, which lets
// the alternating benchmark time either through one function pointer.
const std::string kProject = "tagcountbench";
constexpr int kModels = 20;
constexpr int kAssets = 500;

json::object Definition(int m) {
  json::array tags;
  // Ten tags, t0 to t9, which the asset rows partly repeat, so a correct count has to drop
  // duplicates.
  for (int t = 0; t < 10; ++t) tags.push_back(json::object{{"id", "t" + std::to_string(t)}});
  return json::object{{"id", "m" + std::to_string(m)},
                      {"title", "M" + std::to_string(m)},
                      {"function", json::array{"device", "computed"}},
                      {"schema", json::object{{"properties", json::object{{"name", json::object{{"type", "string"}}}}}}},
                      {"device", json::object{{"tags", tags}}},
                      {"computed", json::object{{"tags", json::array{json::object{{"id", "k"}}}}}}};
}

struct Project {
  std::string dir;
  std::shared_ptr<db::Client> client;
  std::shared_ptr<model::store::Reads> models;
  std::shared_ptr<model::store::RecordLayouts> layouts;
  std::shared_ptr<const record::count::logic::TagCounts> counts;
  // Rows and query holders keep a raw pointer to this description, so it has to live as long as
  // the Project and keep its columns once seeding starts.
  entity::TableDesc model_rows;

  Project() {
    dir = (std::filesystem::temp_directory_path() / "tag-count-bench").string();
    // A run that ended before the destructor leaves its database behind; clearing it first keeps
    // old rows out of the counts.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = dir + "/core.db";
    s.max_open_conns = 2;
    s.max_idle_conns = 2;
    s.log_level = 1;
    client = db::NewClient(s);
    models = model::store::NewReads(client);
    layouts = model::store::NewRecordLayouts(client);
    counts = record::count::logic::NewTagCounts(models, layouts, permission::store::NewReads(client));
    ctx::Context c;
    // The model rows with their two feature columns, as the model writes keep them.
    model_rows = entity::TableSchema().Table();
    // The two columns are added before UpdateTable creates the table and before a row sets them.
    for (const char* feature : {"device", "computed"}) model_rows.columns.push_back(entity::Column{feature});
    client->UpdateTable(c, kProject, "table", model_rows);
    for (int m = 0; m < kModels; ++m) {
      const json::object def = Definition(m);
      entity::Row row = entity::TableSchema().ToEntity(def);
      // The feature is stored as JSON text, which CountByHand parses back after reading the
      // column.
      row.Set("device", json::Marshal(def.at("device")));
      row.Set("computed", json::Marshal(def.at("computed")));
      std::vector<db::Record> model_row{{std::move(row), &model_rows}};
      client->Save(c, kProject, "table", &model_row);
      const std::string id = "m" + std::to_string(m);
      layouts->WidenRecordTable(kProject, id, def);
      const auto records = layouts->RecordLayout(kProject, def);
      const auto assets = layouts->AssetLayout(kProject, def);
      client->UpdateTable(c, kProject, "table_record", *assets);
      // The records point into the layouts held by `records` and `assets`, so both must stay in
      // scope until the two saves below are done.
      std::vector<db::Record> record_rows, asset_rows;
      for (int a = 0; a < kAssets; ++a) {
        const std::string rid = id + "-" + std::to_string(a);
        record_rows.push_back({entity::RowFromJson(*records, json::object{{"id", rid}, {"name", rid}}), records.get()});
        // tableInfo and tableData tie the row to its model and record: asset 17 of model 3 is
        // "a-m3-17" with "m3" and "m3-17". Its tags are t0, which the model already has, and own,
        // which it lacks, so the asset has 10 + 2 - 1 = 11 distinct points.
        json::object own{{"id", "a-" + rid}, {"name", rid}, {"tableInfo", id}, {"tableData", rid},
                         {"device", R"({"tags":[{"id":"t0"},{"id":"own"}]})"}};
        asset_rows.push_back({entity::RowFromJson(*assets, own), assets.get()});
      }
      client->Save(c, kProject, id, &record_rows);
      client->Save(c, kProject, "table_record", &asset_rows);
    }
  }
  ~Project() {
    // The client is closed before its directory goes, so that no open connection still holds the
    // database file.
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

// The function-local static is built by the first caller and destroyed at normal program exit,
// which is when the directory is removed.
Project& Shared() {
  static Project p;
  return p;
}

int64_t CountThroughTheLogic(Project& p) {
  return p.counts->GetTagCountInfo(ctx::Context(), kProject).dev_point_count;
}

// The same reads through lib/db, the counting written out for this one shape.
int64_t CountByHand(Project& p) {
  ctx::Context c;
  db::QueryOption q;
  // Definition lists "device" in each model's function, so the filter matches all 20 seeded
  // models.
  q.filter = json::object{{"function", json::object{{"$regex", "device"}}}};
  q.project = json::object{{"id", 1}, {"device", 1}, {"computed", 1}};
  db::Holder found;
  found.type = &p.model_rows;
  p.client->FindFilter(c, kProject, "table", std::move(q), &found);
  int64_t points = 0;
  for (const auto& model : found.rows) {
    const std::string id = model.Text("id");
    std::set<std::string> own_model;
    const json::value device = json::Parse(model.Text("device"));
    for (const auto& t : device.at("tags").as_array()) own_model.insert(std::string(t.at("id").as_string()));
    db::QueryOption records;
    records.project = json::object{{"id", 1}};
    db::Holder ids;
    // The number is taken back out of the id ("m7" gives 7) to rebuild the definition. `layout`
    // must outlive `ids`, which holds just the raw pointer. This work falls inside the timed
    // stretch.
    const auto layout = p.layouts->RecordLayout(kProject, Definition(std::stoi(id.substr(1))));
    ids.type = layout.get();
    p.client->FindFilter(c, kProject, id, std::move(records), &ids);
    json::array list;
    for (const auto& r : ids.rows) list.push_back(json::string(r.Text("id")));
    db::QueryOption rows;
    // Passing the model's 500 record ids as one list fetches its asset rows in a single statement
    // instead of one per asset.
    rows.filter = json::object{{"tableInfo", id}, {"tableData", std::move(list)}};
    db::Holder assets;
    const auto asset_layout = p.layouts->AssetLayout(kProject, Definition(std::stoi(id.substr(1))));
    assets.type = asset_layout.get();
    p.client->FindFilter(c, kProject, "table_record", std::move(rows), &assets);
    for (const auto& a : assets.rows) {
      // Each asset starts from a fresh copy of the model's tags, so one asset's own tags never
      // reach the next. The set drops the repeated t0, leaving 11 points; 500 assets give 5,500 a
      // model, and 20 models 110,000.
      std::set<std::string> all = own_model;
      const json::value settings = json::Parse(a.Text("device"));
      for (const auto& t : settings.at("tags").as_array()) all.insert(std::string(t.at("id").as_string()));
      points += static_cast<int64_t>(all.size());
    }
  }
  return points;
}

void BM_TagCountsThroughTheLogic(benchmark::State& state) {
  // Fetched ahead of the loop, so that seeding on the first call stays out of the measured time.
  Project& p = Shared();
  int64_t points = 0;
  for (auto _ : state) {
    points = CountThroughTheLogic(p);
    benchmark::DoNotOptimize(points);
  }
  // Reported by both single benchmarks under the same name, so differing totals would show that
  // the two sides did not count the same thing.
  state.counters["devPoints"] = static_cast<double>(points);
}
BENCHMARK(BM_TagCountsThroughTheLogic)->Unit(benchmark::kMillisecond);

void BM_TagCountsBareReads(benchmark::State& state) {
  Project& p = Shared();
  int64_t points = 0;
  for (auto _ : state) {
    points = CountByHand(p);
    benchmark::DoNotOptimize(points);
  }
  state.counters["devPoints"] = static_cast<double>(points);
}
BENCHMARK(BM_TagCountsBareReads)->Unit(benchmark::kMillisecond);

// Both sides in alternating rounds, so that a change of the machine's other load falls on
// both alike: the ratio of the summed times and the median of the rounds' ratios.
void BM_TagCountsAlternating(benchmark::State& state) {
  Project& p = Shared();
  constexpr int kRoundsOfEach = 20;
  constexpr int kCallsPerRound = 3;
  for (auto _ : state) {
    double logic_total = 0, bare_total = 0;
    std::vector<double> ratios;
    // Returns the milliseconds of one side's three calls together; DoNotOptimize keeps the
    // compiler from discarding the unused results.
    auto timed = [&](int64_t (*count)(Project&)) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kCallsPerRound; ++i) benchmark::DoNotOptimize(count(p));
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    for (int r = 0; r < kRoundsOfEach; ++r) {
      const double logic = timed(CountThroughTheLogic);
      const double bare = timed(CountByHand);
      logic_total += logic;
      bare_total += bare;
      // Above 1 means the logic took longer than the bare reads in this round.
      ratios.push_back(logic / bare);
    }
    std::sort(ratios.begin(), ratios.end());
    // Total time over 20 x 3 = 60 calls, giving the mean milliseconds of one call.
    state.counters["logic_ms"] = logic_total / (kRoundsOfEach * kCallsPerRound);
    state.counters["bare_ms"] = bare_total / (kRoundsOfEach * kCallsPerRound);
    state.counters["logic_over_bare"] = logic_total / bare_total;
    // With 20 sorted ratios this takes index 10, the upper of the two middle values; a few
    // disturbed rounds barely move it, while they do weigh on the ratio of the sums.
    state.counters["round_median"] = ratios[ratios.size() / 2];
  }
}
// One iteration already makes 120 calls, and a further one would overwrite the counters rather
// than add to them.
BENCHMARK(BM_TagCountsAlternating)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
