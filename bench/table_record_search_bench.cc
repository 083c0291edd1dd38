// The per-asset record search on SQLite: a page of 20 and of 100 records with
// "tableInfo.title", "tableData.name" and "department.name" for a restricted user (5 whole
// models and 2,000 listed assets of the other 5), through the search logic, beside the
// same statements written by hand on the sqlite3 C API: the page with its permission
// conditions and its count, one asset read per distinct model of the page, one department
// read, one model read. Fixtures of 1,000, 10,000 and 100,000 records (10 device models,
// two features each, 20 departments) show how the cost grows. The "statements" counter is
// what one page costs in the service (from its SQL log); the bare runs count their own.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/model/reads.h"
#include "core/permission/logic.h"
#include "core/table_record/query/live_state.h"
#include "core/table_record/query/search.h"
#include "core/table_record/query/store.h"
#include "core/table_record/store/store.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/pipeline.h"
#include "lib/redis/settings.h"

namespace {

constexpr int kModels = 10;
constexpr const char* kProject = "p";

class HeldLogins : public permission::logic::LoginCache {
 public:
  json::object GetLogin(const ctx::Context&, const std::string&, const std::string& user) const override {
    auto it = contexts.find(user);
    return it == contexts.end() ? json::object() : it->second;
  }
  void SetLogin(const ctx::Context&, const std::string&, const std::string& user, const json::object& info) const override {
    contexts[user] = info;
  }
  mutable std::map<std::string, json::object> contexts;
};

std::string ModelId(int m) { return "m" + std::to_string(m); }
std::string AssetId(int m, int a) { return "a" + std::to_string(m) + "_" + std::to_string(a); }

json::object Model(int m) {
  return json::object{{"id", ModelId(m)},
                      {"title", "model " + std::to_string(m)},
                      {"function", json::array{"device", "warning"}},
                      {"schema", json::Parse(R"({"properties":{"name":{"type":"string"},
                                                 "dept":{"type":"array","relateTo":"Department"}}})")}};
}

settings::Gorm SQLite(const std::string& path, int64_t log_level) {
  settings::Gorm s;
  s.db_type = "sqlite3";
  s.sqlite3.path = path;
  s.max_open_conns = 2;
  s.max_idle_conns = 2;
  s.log_level = log_level;
  return s;
}

struct World {
  std::string dir;
  std::string path;
  std::shared_ptr<db::Client> db;
  std::shared_ptr<HeldLogins> logins = std::make_shared<HeldLogins>();
  std::shared_ptr<redisdb::Client> redis;
  std::unique_ptr<table_record::logic::RecordSearch> search;
  sqlite3* bare = nullptr;
  std::vector<std::string> whole;   // the wholly permitted models
  std::map<std::string, std::vector<std::string>> listed;  // model -> permitted assets

  explicit World(int records) {
    dir = (std::filesystem::temp_directory_path() / ("table-record-search-bench-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(records)))
              .string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    path = dir + "/core.db";
    db = db::NewClient(SQLite(path, 1));
    // The online states of a page are read from Redis (none are stored here).
    settings::Redis r;
    const char* addr = std::getenv("CORE_TEST_REDIS");
    r.addrs = {addr ? addr : "127.0.0.1:6379"};
    redis = redisdb::NewClient(r);
    Load(records);
    search = Search(db);
    sqlite3_open(path.c_str(), &bare);
  }
  ~World() {
    sqlite3_close(bare);
    db->Close();
    std::filesystem::remove_all(dir);
  }

  std::unique_ptr<table_record::logic::RecordSearch> Search(std::shared_ptr<db::Client> client) {
    auto models = model::store::NewReads(client);
    permission::logic::Deps td;
    td.db = client;
    td.login_cache = logins;
    td.root_user = "root";
    table_record::logic::SearchDeps d;
    d.records = std::make_shared<table_record::store::RecordQuery>(client, model::store::NewRecordLayouts(client), models);
    d.live = std::make_shared<table_record::store::LiveState>(redis, client);
    d.models = models;
    d.permissions = std::make_shared<permission::logic::TableData>(std::move(td));
    d.root_user = "root";
    return std::make_unique<table_record::logic::RecordSearch>(std::move(d));
  }

  void Load(int records) {
    const ctx::Context c;
    auto layouts = model::store::NewRecordLayouts(db);
    table_record::store::TableRecord writes(db, layouts);
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::DeptSchema(), &entity::RoleSchema(), &entity::UserRole()}) {
      db->UpdateTable(c, kProject, kind->TableName(), kind->Table());
    }
    std::vector<db::Record> depts;
    for (int d = 0; d < 20; ++d) {
      depts.push_back({entity::DeptSchema().ToEntity(json::object{{"id", "d" + std::to_string(d)}, {"name", "dept " + std::to_string(d)}}),
                       &entity::DeptSchema().Table()});
    }
    db->Save(c, kProject, "dept", &depts);
    std::vector<db::Record> users{{entity::UserSchema().ToEntity(json::object{{"id", "viewer"}, {"name", "viewer"}}),
                                   &entity::UserSchema().Table()}};
    db->Save(c, kProject, "user", &users);
    const int per_model = records / kModels;
    json::array granted;
    for (int m = 0; m < kModels; ++m) {
      const json::object model = Model(m);
      std::vector<db::Record> rows{{entity::TableSchema().ToEntity(model), &entity::TableSchema().Table()}};
      db->Save(c, kProject, "table", &rows);
      layouts->WidenRecordTable(kProject, ModelId(m), model);
      auto asset_layout = layouts->RecordLayout(kProject, model);
      std::vector<db::Record> assets;
      std::vector<db::Record> recs;
      for (int a = 0; a < per_model; ++a) {
        const std::string depts_of = "[\"d" + std::to_string(a % 20) + "\",\"d" + std::to_string((a + 7) % 20) + "\"]";
        assets.push_back({entity::RowFromJson(*asset_layout, json::object{{"id", AssetId(m, a)}, {"name", "asset " + AssetId(m, a)}, {"dept", depts_of}}),
                          asset_layout.get()});
        json::object rec{{"id", "r" + AssetId(m, a)}, {"name", "asset " + AssetId(m, a)}, {"tableInfo", ModelId(m)},
                         {"tableData", AssetId(m, a)}, {"device", R"({"tags":[{"id":"t1"}]})"}, {"warning", R"({"rules":[]})"}};
        table_record::store::TypedRow row = writes.GetExtStruct(kProject, model, rec);
        recs.push_back({row.row, nullptr});
        recs.back().type = row.layout.get();
        if (assets.size() == 500) {
          db->Save(c, kProject, ModelId(m), &assets);
          db->Save(c, kProject, "table_record", &recs);
          assets.clear();
          recs.clear();
        }
      }
      if (!assets.empty()) db->Save(c, kProject, ModelId(m), &assets);
      if (!recs.empty()) db->Save(c, kProject, "table_record", &recs);
      if (m < 5) {
        whole.push_back(ModelId(m));
        granted.push_back(json::object{{"tableId", ModelId(m)}, {"all", true}});
      } else {
        json::array data;
        for (int a = 0; a < 400 && a < per_model; ++a) {
          data.emplace_back(AssetId(m, a));
          listed[ModelId(m)].push_back(AssetId(m, a));
        }
        granted.push_back(json::object{{"tableId", ModelId(m)}, {"data", std::move(data)}});
      }
    }
    logins->contexts["viewer"] = json::object{{"id", "viewer"}, {"nodeInUser", std::move(granted)}};
  }
};

World& WorldOf(int records) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& w = worlds[records];
  if (!w) w = std::make_unique<World>(records);
  return *w;
}

db::QueryOption PageOption(int size, int skip, bool count = true) {
  db::QueryOption q;
  q.limit = size;
  q.skip = skip;
  q.with_count = count;
  q.sort["id"] = 1;
  q.project = json::object{{"name", 1}, {"tableInfo.title", 1}, {"tableData.name", 1}, {"department.name", 1}};
  return q;
}

// The statements one page costs in the service, from a second client that logs each.
int ServiceStatements(World& w, int size) {
  const logger::Logger before = logger::Default();
  auto writer = std::make_shared<logger::MemoryWriter>();
  logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
  auto logged = db::NewClient(SQLite(w.path, 4));
  auto search = w.Search(logged);
  db::QueryOption q = PageOption(size, 0);
  search->Query(ctx::Context(), kProject, "", "viewer", q);  // the layouts' first reads
  const size_t start = writer->Lines().size();
  q = PageOption(size, 0);
  search->Query(ctx::Context(), kProject, "", "viewer", q);
  const int n = static_cast<int>(writer->Lines().size() - start);
  logged->Close();
  logger::SetDefault(before);
  return n;
}

void BM_SearchPage(benchmark::State& state) {
  World& w = WorldOf(static_cast<int>(state.range(1)));
  const int size = static_cast<int>(state.range(0));
  int64_t answered = 0;
  for (auto _ : state) {
    db::QueryOption q = PageOption(size, 0, state.range(2) != 0);
    table_record::logic::Found f = w.search->Query(ctx::Context(), kProject, "", "viewer", q);
    answered = static_cast<int64_t>(f.records.size());
    benchmark::DoNotOptimize(f);
  }
  if (answered != size) state.SkipWithError("short page");
  state.counters["statements"] = ServiceStatements(w, size);
}
// Args: page size, records, with the count (1) or the page alone (0).
BENCHMARK(BM_SearchPage)
    ->Args({20, 10000, 1})->Args({100, 10000, 1})->Args({20, 1000, 1})->Args({20, 100000, 1})
    ->Args({20, 1000, 0})->Args({20, 10000, 0})->Args({20, 100000, 0})->Args({100, 10000, 0})
    ->Unit(benchmark::kMicrosecond);

std::string Placeholders(size_t n) {
  std::string out = "(";
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out + ")";
}

template <class F>
void Each(sqlite3* db, const std::string& sql, const std::vector<std::string>& texts, F&& row, int* statements) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  for (size_t i = 0; i < texts.size(); ++i) {
    sqlite3_bind_text(st, int(i + 1), texts[i].data(), int(texts[i].size()), SQLITE_STATIC);
  }
  while (sqlite3_step(st) == SQLITE_ROW) row(st);
  sqlite3_finalize(st);
  ++*statements;
}

std::string Col(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// The same page by hand: the permission conditions with the count, then the joins.
std::vector<json::object> BarePage(World& w, int size, bool with_count, int* statements) {
  std::string where = "(";
  std::vector<std::string> args;
  for (const auto& m : w.whole) {
    where += (args.empty() ? "" : " OR ") + std::string("\"tableInfo\" = ?");
    args.push_back(m);
  }
  for (const auto& [m, assets] : w.listed) {
    where += " OR (\"tableInfo\" = ? AND \"tableData\" IN " + Placeholders(assets.size()) + ")";
    args.push_back(m);
    args.insert(args.end(), assets.begin(), assets.end());
  }
  where += ")";
  int64_t count = 0;
  if (with_count) {
    Each(w.bare, "SELECT count(*) FROM \"table_record\" WHERE " + where, args,
         [&](sqlite3_stmt* st) { count = sqlite3_column_int64(st, 0); }, statements);
  }
  benchmark::DoNotOptimize(count);
  std::vector<json::object> page;
  std::map<std::string, std::vector<std::string>> assets_of;
  Each(w.bare,
       "SELECT \"id\",\"name\",\"tableInfo\",\"tableData\" FROM \"table_record\" WHERE " + where +
           " ORDER BY \"id\" ASC LIMIT " + std::to_string(size) + " OFFSET 0",
       args,
       [&](sqlite3_stmt* st) {
         page.push_back(json::object{{"id", Col(st, 0)}, {"name", Col(st, 1)}, {"tableInfo", Col(st, 2)}, {"tableData", Col(st, 3)}});
         assets_of[Col(st, 2)].push_back(Col(st, 3));
       },
       statements);
  std::vector<std::string> model_ids;
  for (const auto& [m, a] : assets_of) model_ids.push_back(m);
  std::map<std::string, json::object> models;
  Each(w.bare, "SELECT \"id\",\"title\",\"schema\" FROM \"table\" WHERE \"id\" IN " + Placeholders(model_ids.size()),
       model_ids, [&](sqlite3_stmt* st) { models[Col(st, 0)] = json::object{{"id", Col(st, 0)}, {"title", Col(st, 1)}}; },
       statements);
  std::map<std::string, json::object> assets;
  std::vector<std::string> dept_ids;
  std::set<std::string> seen;
  std::map<std::string, std::vector<std::string>> depts_of;
  for (const auto& [m, ids] : assets_of) {
    Each(w.bare, "SELECT \"id\",\"name\",\"dept\" FROM \"" + m + "\" WHERE \"id\" IN " + Placeholders(ids.size()), ids,
         [&](sqlite3_stmt* st) {
           const std::string key = m + "|" + Col(st, 0);
           assets[key] = json::object{{"id", Col(st, 0)}, {"name", Col(st, 1)}};
           const json::value held = json::Parse(Col(st, 2));
           if (!held.is_array()) return;
           for (const auto& d : held.as_array()) {
             if (!d.is_string()) continue;
             const std::string id(d.as_string());
             depts_of[key].push_back(id);
             if (seen.insert(id).second) dept_ids.push_back(id);
           }
         },
         statements);
  }
  std::map<std::string, json::object> depts;
  Each(w.bare, "SELECT \"id\",\"name\" FROM \"dept\" WHERE \"id\" IN " + Placeholders(dept_ids.size()), dept_ids,
       [&](sqlite3_stmt* st) { depts[Col(st, 0)] = json::object{{"id", Col(st, 0)}, {"name", Col(st, 1)}}; }, statements);
  for (auto& doc : page) {
    const std::string m(doc.at("tableInfo").as_string());
    const std::string key = m + "|" + std::string(doc.at("tableData").as_string());
    doc["tableInfo"] = models[m];
    doc["tableData"] = assets[key];
    json::array list;
    for (const auto& d : depts_of[key]) list.push_back(depts[d]);
    doc["_department"] = std::move(list);
  }
  return page;
}

void BM_BarePage(benchmark::State& state) {
  World& w = WorldOf(static_cast<int>(state.range(1)));
  const int size = static_cast<int>(state.range(0));
  int statements = 0;
  size_t answered = 0;
  for (auto _ : state) {
    statements = 0;
    auto page = BarePage(w, size, state.range(2) != 0, &statements);
    answered = page.size();
    benchmark::DoNotOptimize(page);
  }
  if (answered != static_cast<size_t>(size)) state.SkipWithError("short page");
  state.counters["statements"] = statements;
}
BENCHMARK(BM_BarePage)
    ->Args({20, 10000, 1})->Args({100, 10000, 1})->Args({20, 1000, 1})->Args({20, 100000, 1})
    ->Args({20, 1000, 0})->Args({20, 10000, 0})->Args({20, 100000, 0})->Args({100, 10000, 0})
    ->Unit(benchmark::kMicrosecond);

// One point-value condition that 10,000 records meet: every match read and its value hash
// asked in one pipeline, beside the bare read of the same rows and one pipeline of the
// same hash reads.
void WritePointValues(World& w) {
  static bool written = false;
  if (written) return;
  written = true;
  auto pipeline = w.redis->Pipeline();
  for (int m = 0; m < kModels; ++m) {
    for (int a = 0; a < 1000; ++a) {
      pipeline.HSet(std::string(kProject) + ":" + ModelId(m) + ":" + AssetId(m, a) + ":data",
                    redisdb::FieldValues{{"t1", R"({"time":1,"value":15})"}});
    }
  }
  pipeline.Exec();
}

void BM_SearchPointCondition(benchmark::State& state) {
  World& w = WorldOf(10000);
  WritePointValues(w);
  size_t answered = 0;
  for (auto _ : state) {
    db::QueryOption q = db::QueryOption::FromJson(json::Parse(
        R"({"filter":{"param-t1":{"$gte":10,"$lt":20}},"limit":20,"sort":{"id":1},"project":{"name":1}})"));
    table_record::logic::Found f = w.search->Query(ctx::Context(), kProject, "", "root", q);
    answered = static_cast<size_t>(f.count);
    benchmark::DoNotOptimize(f);
  }
  if (answered != 10000) state.SkipWithError("not every record matched");
}
BENCHMARK(BM_SearchPointCondition)->Unit(benchmark::kMillisecond);

void BM_BarePointCondition(benchmark::State& state) {
  World& w = WorldOf(10000);
  WritePointValues(w);
  size_t answered = 0;
  for (auto _ : state) {
    int statements = 0;
    std::vector<std::pair<std::string, std::string>> rows;
    Each(w.bare, R"(SELECT "id","name","tableInfo","tableData" FROM "table_record" ORDER BY "id" ASC)", {},
         [&](sqlite3_stmt* st) { rows.emplace_back(Col(st, 2), Col(st, 3)); }, &statements);
    auto pipeline = w.redis->Pipeline();
    std::vector<redisdb::Queued<std::vector<std::optional<std::string>>>> reads;
    reads.reserve(rows.size());
    for (const auto& [m, a] : rows) reads.push_back(pipeline.HMGet(std::string(kProject) + ":" + m + ":" + a + ":data", {"t1"}));
    pipeline.Exec();
    answered = 0;
    for (const auto& r : reads) {
      const auto& v = r->Value();
      if (!v.empty() && v[0]) {
        const double value = json::Parse(*v[0]).at("value").to_number<double>();
        if (value >= 10 && value < 20) ++answered;
      }
    }
    benchmark::DoNotOptimize(answered);
  }
  if (answered != 10000) state.SkipWithError("not every record matched");
}
BENCHMARK(BM_BarePointCondition)->Unit(benchmark::kMillisecond);

}  // namespace
