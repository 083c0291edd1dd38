// The per-asset record search on SQLite and PostgreSQL: a page of 20 and of 100 records
// with "tableInfo.title", "tableData.name" and "department.name" for a restricted user (5
// whole models and 2,000 listed assets of the other 5), through the search logic, beside
// the same statements written by hand on the bare engine (sqlite3 C API, libpq): the page
// with its permission conditions and its count, one asset read per distinct model of the
// page, one department read, one model read. Fixtures of 1,000, 10,000 and 100,000 records
// (10 device models, two features each, 20 departments) show how the cost grows. The
// "statements" counter is what one page costs in the service (from its SQL log); the bare
// runs count their own. The pages are also asked through GET "/core/t/record". Beside them: one point-value condition met by 10,000 records (time
// and the peak memory of one search), and the department and user keys of a search
// resolved through their lookups, with 100, 1,000 and 10,000 granted assets.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <libpq-fe.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/app/allocator.h"
#include "core/app/served_test_support.h"
#include "core/model/reads.h"
#include "core/permission/logic.h"
#include "core/table_record/query/live_state_store.h"
#include "core/table_record/query/related_keys.h"
#include "core/table_record/query/search.h"
#include "core/table_record/query/store.h"
#include "core/table_record/store/store.h"
#include "lib/db/client.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/sqlite_files.h"
#include "lib/entity/kinds.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/pipeline.h"
#include "lib/redis/settings.h"
#include "lib/testing/http_client.h"

namespace {

constexpr int kModels = 10;
constexpr const char* kProject = "search_bench";
enum Engine : int { kSQLite = 0, kPostgres = 1 };
// The assets a department or user of the lookup benchmarks is granted.
constexpr int kGrants[] = {100, 1000, 10000};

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

settings::Gorm Settings(Engine engine, const std::string& path, int64_t log_level) {
  settings::Gorm s;
  if (engine == kPostgres) {
    s.db_type = "postgres";
    s.postgres = db::testing::PostgresSettings(std::getenv("CORE_TEST_POSTGRES"));
  } else {
    s.db_type = "sqlite3";
    s.sqlite3.path = path;
  }
  s.max_open_conns = 2;
  s.max_idle_conns = 2;
  s.log_level = log_level;
  return s;
}

// One row of a bare read: its columns as text.
class BareRow {
 public:
  virtual ~BareRow() = default;
  virtual std::string Col(int i) const = 0;
};

// The bare engine: a statement with '?' placeholders for text parameters, row by row.
class BareEngine {
 public:
  virtual ~BareEngine() = default;
  virtual void Each(const std::string& sql, const std::vector<std::string>& texts,
                    const std::function<void(const BareRow&)>& row) = 0;
};

class SqliteBare : public BareEngine, private BareRow {
 public:
  explicit SqliteBare(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~SqliteBare() override { sqlite3_close(db_); }
  void Each(const std::string& sql, const std::vector<std::string>& texts,
            const std::function<void(const BareRow&)>& row) override {
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st_, nullptr);
    for (size_t i = 0; i < texts.size(); ++i) {
      sqlite3_bind_text(st_, int(i + 1), texts[i].data(), int(texts[i].size()), SQLITE_STATIC);
    }
    while (sqlite3_step(st_) == SQLITE_ROW) row(*this);
    sqlite3_finalize(st_);
  }

 private:
  std::string Col(int i) const override {
    const unsigned char* t = sqlite3_column_text(st_, i);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

class PostgresBare : public BareEngine, private BareRow {
 public:
  PostgresBare() : conn_(PQconnectdb(std::getenv("CORE_TEST_POSTGRES"))) {}
  ~PostgresBare() override { PQfinish(conn_); }
  void Each(const std::string& sql, const std::vector<std::string>& texts,
            const std::function<void(const BareRow&)>& row) override {
    std::string numbered;
    int n = 0;
    for (char ch : sql) numbered += ch == '?' ? "$" + std::to_string(++n) : std::string(1, ch);
    std::vector<const char*> values;
    values.reserve(texts.size());
    for (const auto& t : texts) values.push_back(t.c_str());
    result_ = PQexecParams(conn_, numbered.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0);
    if (PQresultStatus(result_) != PGRES_TUPLES_OK) std::fprintf(stderr, "bare: %s\n", PQerrorMessage(conn_));
    for (row_ = 0; row_ < PQntuples(result_); ++row_) row(*this);
    PQclear(result_);
  }

 private:
  std::string Col(int i) const override { return PQgetvalue(result_, row_, i); }
  PGconn* conn_;
  PGresult* result_ = nullptr;
  int row_ = 0;
};

struct World {
  Engine engine;
  std::string dir;
  std::string path;
  std::shared_ptr<db::Client> db;
  std::shared_ptr<HeldLogins> logins = std::make_shared<HeldLogins>();
  std::shared_ptr<redisdb::Client> redis;
  std::unique_ptr<table_record::logic::RecordSearch> search;
  std::unique_ptr<BareEngine> bare;
  std::vector<std::string> whole;   // the wholly permitted models
  std::map<std::string, std::vector<std::string>> listed;  // model -> permitted assets

  World(Engine kind, int records) : engine(kind) {
    dir = (std::filesystem::temp_directory_path() / ("table-record-search-bench-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(engine) + "-" + std::to_string(records)))
              .string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    path = dir + "/core.db";
    db = db::NewClient(Settings(engine, path, 1));
    if (engine == kPostgres) db->DropDB(kProject);  // what an earlier run left
    db->CreateDB(kProject);
    // The online states of a page are read from Redis (none are stored here).
    settings::Redis r;
    const char* addr = std::getenv("CORE_TEST_REDIS");
    r.addrs = {addr ? addr : "127.0.0.1:6379"};
    redis = redisdb::NewClient(r);
    Load(records);
    search = Search(db);
    if (engine == kPostgres) {
      bare = std::make_unique<PostgresBare>();
    } else {
      bare = std::make_unique<SqliteBare>(db::SqliteProjectFile(path, kProject));
    }
  }
  ~World() {
    bare.reset();
    if (engine == kPostgres) db->DropDB(kProject);
    db->Close();
    std::filesystem::remove_all(dir);
  }

  // A table's name as the bare statements write it.
  std::string Table(const std::string& table) const { return db->QuotedTable(kProject, table); }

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
    d.permissions = permission::logic::NewTableData(std::move(td));
    d.related = std::make_shared<table_record::logic::RelatedKeyLookups>(d.permissions, d.records);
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
    const int per_model = records / kModels;
    std::vector<db::Record> depts;
    for (int d = 0; d < 20; ++d) {
      depts.push_back({entity::DeptSchema().ToEntity(json::object{{"id", "d" + std::to_string(d)}, {"name", "dept " + std::to_string(d)}}),
                       &entity::DeptSchema().Table()});
    }
    std::vector<db::Record> users{{entity::UserSchema().ToEntity(json::object{{"id", "viewer"}, {"name", "viewer"}}),
                                   &entity::UserSchema().Table()}};
    // The lookups' departments and users: "g<n>" and "u<n>" granted n listed assets, the
    // first n of the models in order.
    for (int n : kGrants) {
      json::array settings;
      for (int m = 0; m < kModels && m * per_model < n; ++m) {
        json::array picked;
        for (int a = 0; a < per_model && m * per_model + a < n; ++a) picked.push_back(json::object{{"id", AssetId(m, a)}});
        settings.push_back(json::object{{"table", json::object{{"id", ModelId(m)}}}, {"selectType", "记录选择"},
                                        {"selectRecord", std::move(picked)}});
      }
      depts.push_back({entity::DeptSchema().ToEntity(json::object{{"id", "g" + std::to_string(n)}, {"name", "g" + std::to_string(n)},
                                                                  {"dataSetting", settings}}),
                       &entity::DeptSchema().Table()});
      users.push_back({entity::UserSchema().ToEntity(json::object{{"id", "u" + std::to_string(n)}, {"name", "u" + std::to_string(n)},
                                                                  {"tableDataSetting", settings}}),
                       &entity::UserSchema().Table()});
    }
    db->Save(c, kProject, "dept", &depts);
    db->Save(c, kProject, "user", &users);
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
        // The same 400 ids at every size (of 1,000 records only the first 100 exist): the
        // permission conditions stay alike, so that the sizes differ in the table alone.
        json::array data;
        for (int a = 0; a < 400; ++a) {
          data.emplace_back(AssetId(m, a));
          listed[ModelId(m)].push_back(AssetId(m, a));
        }
        granted.push_back(json::object{{"tableId", ModelId(m)}, {"data", std::move(data)}});
      }
    }
    logins->contexts["viewer"] = json::object{{"id", "viewer"}, {"nodeInUser", std::move(granted)}};
  }
};

// PostgreSQL needs CORE_TEST_POSTGRES; without it the run is skipped.
World* WorldOf(benchmark::State& state, Engine engine, int records) {
  if (engine == kPostgres && !std::getenv("CORE_TEST_POSTGRES")) {
    state.SkipWithError("CORE_TEST_POSTGRES is not set");
    return nullptr;
  }
  static const bool tuned = (app::TuneAllocator(), true);  // as the service's main does
  (void)tuned;
  static std::map<std::pair<int, int>, std::unique_ptr<World>> worlds;
  auto& w = worlds[{engine, records}];
  if (!w) w = std::make_unique<World>(engine, records);
  return w.get();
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

// The statements one search costs in the service, from a second client that logs each.
int ServiceStatements(World& w, const std::function<db::QueryOption()>& option) {
  const logger::Logger before = logger::Default();
  auto writer = std::make_shared<logger::MemoryWriter>();
  logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
  auto logged = db::NewClient(Settings(w.engine, w.path, 4));
  auto search = w.Search(logged);
  db::QueryOption q = option();
  search->Query(ctx::Context(), kProject, "", "viewer", q);  // the layouts' first reads
  const size_t start = writer->Lines().size();
  q = option();
  search->Query(ctx::Context(), kProject, "", "viewer", q);
  const int n = static_cast<int>(writer->Lines().size() - start);
  if (std::getenv("TABLE_RECORD_SEARCH_BENCH_SQL")) {
    for (size_t i = start; i < writer->Lines().size(); ++i) std::fprintf(stderr, "  %s\n", writer->Lines()[i].c_str());
  }
  logged->Close();
  logger::SetDefault(before);
  return n;
}

// Args: engine, page size, records, with the count (1) or the page alone (0).
void BM_SearchPage(benchmark::State& state) {
  World* w = WorldOf(state, Engine(state.range(0)), static_cast<int>(state.range(2)));
  if (!w) return;
  const int size = static_cast<int>(state.range(1));
  int64_t answered = 0;
  for (auto _ : state) {
    db::QueryOption q = PageOption(size, 0, state.range(3) != 0);
    table_record::logic::Found f = w->search->Query(ctx::Context(), kProject, "", "viewer", q);
    answered = static_cast<int64_t>(f.records.size());
    benchmark::DoNotOptimize(f);
  }
  if (answered != size) state.SkipWithError("short page");
  state.counters["statements"] = ServiceStatements(*w, [&] { return PageOption(size, 0); });
}
void PageArgs(benchmark::internal::Benchmark* b) {
  for (int engine : {kSQLite, kPostgres}) {
    b->Args({engine, 20, 10000, 1})->Args({engine, 100, 10000, 1});
  }
  b->Args({kSQLite, 20, 1000, 1})->Args({kSQLite, 20, 100000, 1})->Args({kSQLite, 20, 1000, 0})
      ->Args({kSQLite, 20, 10000, 0})->Args({kSQLite, 20, 100000, 0})->Args({kSQLite, 100, 10000, 0});
}
BENCHMARK(BM_SearchPage)->Apply(PageArgs)->Unit(benchmark::kMicrosecond);

std::string Placeholders(size_t n) {
  std::string out = "(";
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out + ")";
}

// A condition over models and their assets, as the permission group and the lookups
// write it: "tableInfo" alone for a whole model, else with its "tableData" list.
struct Alternatives {
  std::string sql;
  std::vector<std::string> args;
};
Alternatives AnyOf(const std::vector<std::string>& whole, const std::map<std::string, std::vector<std::string>>& listed) {
  Alternatives out;
  out.sql = "(";
  for (const auto& m : whole) {
    out.sql += (out.args.empty() ? "" : " OR ") + std::string("\"tableInfo\" = ?");
    out.args.push_back(m);
  }
  for (const auto& [m, assets] : listed) {
    out.sql += (out.args.empty() ? "" : " OR ") + std::string("(\"tableInfo\" = ? AND \"tableData\" IN ") +
               Placeholders(assets.size()) + ")";
    out.args.push_back(m);
    out.args.insert(out.args.end(), assets.begin(), assets.end());
  }
  out.sql += ")";
  return out;
}

// The same page by hand: the permission conditions (and `also`, when given) with the
// count, then the joins.
std::vector<json::object> BarePage(World& w, int size, bool with_count, int* statements,
                                   const Alternatives* also = nullptr) {
  Alternatives where = AnyOf(w.whole, w.listed);
  if (also) {
    where.sql += " AND " + also->sql;
    where.args.insert(where.args.end(), also->args.begin(), also->args.end());
  }
  const auto each = [&](const std::string& sql, const std::vector<std::string>& args,
                        const std::function<void(const BareRow&)>& row) {
    w.bare->Each(sql, args, row);
    ++*statements;
  };
  int64_t count = 0;
  if (with_count) {
    each("SELECT count(*) FROM " + w.Table("table_record") + " WHERE " + where.sql, where.args,
         [&](const BareRow& r) { count = std::stoll(r.Col(0)); });
  }
  benchmark::DoNotOptimize(count);
  std::vector<json::object> page;
  std::map<std::string, std::vector<std::string>> assets_of;
  each("SELECT \"id\",\"name\",\"tableInfo\",\"tableData\" FROM " + w.Table("table_record") + " WHERE " + where.sql +
           " ORDER BY \"id\" ASC LIMIT " + std::to_string(size) + " OFFSET 0",
       where.args, [&](const BareRow& r) {
         page.push_back(json::object{{"id", r.Col(0)}, {"name", r.Col(1)}, {"tableInfo", r.Col(2)}, {"tableData", r.Col(3)}});
         assets_of[r.Col(2)].push_back(r.Col(3));
       });
  if (page.empty()) return page;
  std::vector<std::string> model_ids;
  for (const auto& [m, a] : assets_of) model_ids.push_back(m);
  std::map<std::string, json::object> models;
  each("SELECT \"id\",\"title\",\"schema\" FROM " + w.Table("table") + " WHERE \"id\" IN " + Placeholders(model_ids.size()),
       model_ids, [&](const BareRow& r) { models[r.Col(0)] = json::object{{"id", r.Col(0)}, {"title", r.Col(1)}}; });
  std::map<std::string, json::object> assets;
  std::vector<std::string> dept_ids;
  std::set<std::string> seen;
  std::map<std::string, std::vector<std::string>> depts_of;
  for (const auto& [m, ids] : assets_of) {
    each("SELECT \"id\",\"name\",\"dept\" FROM " + w.Table(m) + " WHERE \"id\" IN " + Placeholders(ids.size()), ids,
         [&](const BareRow& r) {
           const std::string key = m + "|" + r.Col(0);
           assets[key] = json::object{{"id", r.Col(0)}, {"name", r.Col(1)}};
           const json::value held = json::Parse(r.Col(2));
           if (!held.is_array()) return;
           for (const auto& d : held.as_array()) {
             if (!d.is_string()) continue;
             const std::string id(d.as_string());
             depts_of[key].push_back(id);
             if (seen.insert(id).second) dept_ids.push_back(id);
           }
         });
  }
  std::map<std::string, json::object> depts;
  each("SELECT \"id\",\"name\" FROM " + w.Table("dept") + " WHERE \"id\" IN " + Placeholders(dept_ids.size()), dept_ids,
       [&](const BareRow& r) { depts[r.Col(0)] = json::object{{"id", r.Col(0)}, {"name", r.Col(1)}}; });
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
  World* w = WorldOf(state, Engine(state.range(0)), static_cast<int>(state.range(2)));
  if (!w) return;
  const int size = static_cast<int>(state.range(1));
  int statements = 0;
  size_t answered = 0;
  for (auto _ : state) {
    statements = 0;
    auto page = BarePage(*w, size, state.range(3) != 0, &statements);
    answered = page.size();
    benchmark::DoNotOptimize(page);
  }
  if (answered != static_cast<size_t>(size)) state.SkipWithError("short page");
  state.counters["statements"] = statements;
}
BENCHMARK(BM_BarePage)->Apply(PageArgs)->Unit(benchmark::kMicrosecond);

// The same page through GET "/core/t/record" on loopback HTTP: the start order's modules up
// to the record search over the fixture's database, the restricted user's login context in
// Redis where the permission module reads it, one reused connection.
struct Served {
  std::unique_ptr<app::testing::ServedModules> modules;
  CURL* handle = curl_easy_init();
  explicit Served(World& w) {
    modules = std::make_unique<app::testing::ServedModules>(
        w.db, w.redis, nullptr,
        std::set<std::string>{"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储", "用户", "角色",
                              "数据权限", "模型", "表记录"});
  }
  ~Served() { curl_easy_cleanup(handle); }
};

void BM_SearchPageHttp(benchmark::State& state) {
  World* w = WorldOf(state, Engine(state.range(0)), static_cast<int>(state.range(2)));
  if (!w) return;
  static std::map<World*, std::unique_ptr<Served>> served;
  auto& s = served[w];
  if (!s) s = std::make_unique<Served>(*w);
  // Every fixture keeps the context under the one key of the project: this fixture's own.
  w->redis->HSet(std::string(kProject) + ":loginInfo",
                 redisdb::FieldValues{{"viewer", json::Marshal(w->logins->contexts.at("viewer"))}});
  const int size = static_cast<int>(state.range(1));
  db::QueryOption q = PageOption(size, 0, state.range(3) != 0);
  http_test::Options o;
  o.headers = {std::string("x-request-project: ") + kProject,
               "Authorization: Bearer " + s->modules->TokenOf(kProject, "viewer")};
  const std::string url = s->modules->http->Url("/core/t/record" + http_test::QueryParam(json::Marshal(q.ToJson())));
  size_t answered = 0;
  for (auto _ : state) {
    const http_test::Reply r = http_test::Fetch("GET", url, o, s->handle);
    if (r.status != 200) {
      state.SkipWithError(("answered " + std::to_string(r.status) + " " + r.body.substr(0, 200)).c_str());
      return;
    }
    answered = json::Parse(r.body).as_array().size();
  }
  if (answered != static_cast<size_t>(size)) state.SkipWithError("short page");
}
// Args as BM_SearchPage; 1,000 and 100,000 records show how a page over HTTP grows with
// the table (without the count, which reads every match).
BENCHMARK(BM_SearchPageHttp)
    ->Args({kSQLite, 20, 10000, 1})->Args({kSQLite, 100, 10000, 1})->Args({kPostgres, 20, 10000, 1})
    ->Args({kPostgres, 100, 10000, 1})->Args({kSQLite, 20, 1000, 0})->Args({kSQLite, 20, 10000, 0})
    ->Args({kSQLite, 20, 100000, 0})->Args({kSQLite, 20, 1000, 1})->Args({kSQLite, 20, 100000, 1})
    ->Unit(benchmark::kMicrosecond);

// The growth of the resident set's high-water mark over one call, in MB: the free heap is
// handed back and the mark reset first, so the figure is what the call itself held.
int64_t StatusKB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  }
  return 0;
}
double PeakMB(const std::function<void()>& call) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const int64_t before = StatusKB("VmRSS:");
  call();
  return static_cast<double>(StatusKB("VmHWM:") - before) / 1024.0;
}

// One point-value condition that 10,000 records meet: every match read and its value hash
// asked in one pipeline, beside the bare read of the same rows and one pipeline of the
// same hash reads.
void WritePointValues(World& w) {
  static std::set<World*> written;
  if (!written.insert(&w).second) return;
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
  World* w = WorldOf(state, Engine(state.range(0)), 10000);
  if (!w) return;
  WritePointValues(*w);
  size_t answered = 0;
  const auto once = [&] {
    db::QueryOption q = db::QueryOption::FromJson(json::Parse(
        R"({"filter":{"param-t1":{"$gte":10,"$lt":20}},"limit":20,"sort":{"id":1},"project":{"name":1}})"));
    table_record::logic::Found f = w->search->Query(ctx::Context(), kProject, "", "root", q);
    answered = static_cast<size_t>(f.count);
    benchmark::DoNotOptimize(f);
  };
  for (auto _ : state) once();
  if (answered != 10000) state.SkipWithError("not every record matched");
  state.counters["peak_MB"] = PeakMB(once);
}
BENCHMARK(BM_SearchPointCondition)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMillisecond);

void BM_BarePointCondition(benchmark::State& state) {
  World* w = WorldOf(state, Engine(state.range(0)), 10000);
  if (!w) return;
  WritePointValues(*w);
  size_t answered = 0;
  const auto once = [&] {
    std::vector<std::pair<std::string, std::string>> rows;
    w->bare->Each("SELECT \"id\",\"name\",\"tableInfo\",\"tableData\" FROM " + w->Table("table_record") +
                      " ORDER BY \"id\" ASC",
                  {}, [&](const BareRow& r) { rows.emplace_back(r.Col(2), r.Col(3)); });
    auto pipeline = w->redis->Pipeline();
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
  };
  for (auto _ : state) once();
  if (answered != 10000) state.SkipWithError("not every record matched");
  state.counters["peak_MB"] = PeakMB(once);
}
BENCHMARK(BM_BarePointCondition)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMillisecond);

// Department and user keys over the 10,000-record fixture, for the restricted user: one
// "departmentId" at the top level, or "departmentId" and "usersId" in one branch of the
// top-level "$or", each granting n assets. Args: the form (0 top level, 1 the branch), n.
db::QueryOption LookupOption(int form, int n) {
  db::QueryOption q = PageOption(20, 0);
  const std::string id = std::to_string(n);
  q.filter = form == 0 ? json::object{{"departmentId", "g" + id}}
                       : json::object{{"$or", json::array{json::object{{"departmentId", "g" + id}, {"usersId", "u" + id}},
                                                          json::object{{"name", "none"}}}}};
  return q;
}

void BM_SearchLookup(benchmark::State& state) {
  World* w = WorldOf(state, kSQLite, 10000);
  if (!w) return;
  const int form = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  size_t answered = 0;
  for (auto _ : state) {
    db::QueryOption q = LookupOption(form, n);
    table_record::logic::Found f = w->search->Query(ctx::Context(), kProject, "", "viewer", q);
    answered = f.records.size();
    benchmark::DoNotOptimize(f);
  }
  if (answered != 20) state.SkipWithError("short page");
  state.counters["statements"] = ServiceStatements(*w, [&] { return LookupOption(form, n); });
}
BENCHMARK(BM_SearchLookup)
    ->Args({0, 100})->Args({0, 1000})->Args({0, 10000})->Args({1, 100})->Args({1, 1000})->Args({1, 10000})
    ->Unit(benchmark::kMicrosecond);

// The same by hand: the lookup reads (the department's, and the user's, data settings),
// their assets as conditions, and the page of BarePage under them.
void BM_BareLookup(benchmark::State& state) {
  World* w = WorldOf(state, kSQLite, 10000);
  if (!w) return;
  const int form = static_cast<int>(state.range(0));
  const std::string id = std::to_string(state.range(1));
  // The granted assets of one data setting, by model.
  const auto granted = [&](const std::string& sql, const std::string& key, int* statements) {
    std::map<std::string, std::vector<std::string>> out;
    w->bare->Each(sql, {key}, [&](const BareRow& r) {
      const json::value settings = json::Parse(r.Col(0));
      for (const auto& setting : settings.as_array()) {
        auto& ids = out[std::string(setting.at("table").at("id").as_string())];
        for (const auto& picked : setting.at("selectRecord").as_array()) ids.emplace_back(picked.at("id").as_string());
      }
    });
    ++*statements;
    return AnyOf({}, out);
  };
  int statements = 0;
  size_t answered = 0;
  for (auto _ : state) {
    statements = 0;
    Alternatives also = granted("SELECT \"dataSetting\" FROM " + w->Table("dept") + " WHERE \"id\" = ?", "g" + id, &statements);
    if (form == 1) {
      const Alternatives user =
          granted("SELECT \"tableDataSetting\" FROM " + w->Table("user") + " WHERE \"id\" = ?", "u" + id, &statements);
      also.sql = "((" + also.sql + " AND " + user.sql + ") OR \"name\" = ?)";
      also.args.insert(also.args.end(), user.args.begin(), user.args.end());
      also.args.push_back("none");
    }
    auto page = BarePage(*w, 20, true, &statements, &also);
    answered = page.size();
    benchmark::DoNotOptimize(page);
  }
  if (answered != 20) state.SkipWithError("short page");
  state.counters["statements"] = statements;
}
BENCHMARK(BM_BareLookup)
    ->Args({0, 100})->Args({0, 1000})->Args({0, 10000})->Args({1, 100})->Args({1, 1000})->Args({1, 10000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// After the runs the process leaves without its static destructors: tearing down the served
// modules beside the fixtures has been seen to hang at exit, holding the machine's benchmark
// lock. The fixtures' folders are removed here; a PostgreSQL database left behind is dropped
// when the next run builds its fixture.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string prefix = "table-record-search-bench-" + std::to_string(getpid()) + "-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove_all(entry.path(), ec);
  }
  std::fflush(nullptr);
  std::_Exit(0);
}
