// What the benchmarks of the log's list page share: a project of 20 users with their
// departments, a model "site" of 200 records and entries about them in the log or its
// archive copy, the log's logic over that table (for the root user, or through Redis for an
// administrator and a restricted reader), and the same statements on a bare engine API.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/sql_statements.h"
#include "core/dashboard/reads.h"
#include "core/model/reads.h"
#include "core/oplog/entries/logic_impl.h"
#include "core/oplog/entries/query_store.h"
#include "core/permission/context/login_cache.h"
#include "core/permission/logic.h"
#include "core/permission/table_doubles.h"
#include "core/role/logic_impl.h"
#include "core/role/store.h"
#include "core/setting/reads.h"
#include "core/user/reads.h"
#include "lib/cache/login_info.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/json/json.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"

namespace bench_log {

inline const std::string kProject = "logbench";

inline entity::TableDesc Records() {
  entity::TableDesc d;
  d.name = "site";
  for (const char* name : {"id", "name", "dept"}) {
    entity::Column col;
    col.name = name;
    col.type = entity::ColumnType::kText;
    col.primary_key = std::string_view(name) == "id";
    if (col.primary_key) col.size = 64;
    d.columns.push_back(col);
  }
  return d;
}

// The log's logic over `client`, as the log's module builds it; with `redis`, for readers
// other than the root user too; over `table`, the log or its archive copy (the administrator check, the data filters and login
// contexts in Redis).
inline std::unique_ptr<oplog::logic::LogEntries> EntriesOver(std::shared_ptr<db::Client> client, const std::string& dir,
                                                      std::shared_ptr<redisdb::Client> redis = nullptr,
                                                      const std::string& table = "log") {
  static const std::string font = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
  oplog::store::QueryDeps q;
  q.db = client;
  q.table = table;
  q.users = user::store::NewReads(client);
  q.dashboards = dashboard::store::NewReads(client);
  q.models = model::store::NewReads(client);
  oplog::logic::EntriesDeps d;
  d.db = client;
  d.table = table;
  d.log = oplog::logic::NewLog(client);
  d.root_user = "root";
  d.models = q.models;
  d.query = std::make_shared<oplog::store::LogQuery>(std::move(q));
  d.temp_dir = dir;
  d.font_file = font;
  d.export_cap = 1000000;  // the exports' own entries join the selection run by run
  if (redis) {
    role::logic::Deps roles;
    roles.store = role::store::NewStore(client, redis);
    roles.root_user = "root";
    d.roles = std::make_shared<role::logic::Roles>(std::move(roles));
    permission::logic::Deps p;
    p.db = client;
    p.users = std::make_shared<permission::testing::TableUsers>(client);
    p.models = std::make_shared<permission::testing::TableModels>(client);
    p.records = std::make_shared<permission::testing::TableRecords>(client);
    p.dashboards = std::make_shared<permission::testing::TableDashboards>(client);
    p.settings = setting::store::NewSettingRows(client);
    p.login_cache = permission::store::NewRedisLoginCache(redis);
    p.root_user = "root";
    d.permissions = permission::logic::NewTableData(std::move(p));
  }
  return std::make_unique<oplog::logic::LogEntries>(std::move(d));
}

struct Fixture {
  int size;
  std::string dir;
  std::string path;
  std::shared_ptr<db::Client> client;
  std::unique_ptr<oplog::logic::LogEntries> entries;

  std::string table;  // of the entries: "log" or its archive copy
  // A client over the same data that logs every statement (level 4); by default a second
  // connection to the SQLite file.
  std::function<std::shared_ptr<db::Client>()> logged_client;

  // Entries in `table` of the project in `engine_client`'s database (a SQLite file of its
  // own when null).
  explicit Fixture(int entries_in_log, std::shared_ptr<db::Client> engine_client = nullptr,
                   std::function<std::shared_ptr<db::Client>()> logged = nullptr, std::string entries_table = "log")
      : size(entries_in_log),
        dir((std::filesystem::temp_directory_path() / ("log-bench-" + entries_table + "-" + std::to_string(size))).string()),
        path(dir + "/core.db"),
        table(std::move(entries_table)),
        logged_client(std::move(logged)) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    client = engine_client ? std::move(engine_client) : bench_sql::Client(path);
    if (!logged_client) logged_client = [this] { return bench_sql::Client(path, 4); };
    client->CreateDB(kProject);
    client->UpdateTable(ctx::Context(), kProject, table, entity::LogSchema().Table());
    entries = EntriesOver(client, dir, nullptr, table);

    ctx::Context c;
    const auto save = [&](const entity::Schema& kind, std::vector<json::object> docs) {
      std::vector<db::Record> rows;
      for (auto& doc : docs) rows.push_back({kind.ToEntity(doc), &kind.Table()});
      client->Save(c, kProject, kind.TableName(), &rows);
    };
    std::vector<json::object> users, depts, logs;
    for (int i = 0; i < 20; ++i) {
      users.push_back({{"id", "u" + std::to_string(i)}, {"name", "用户" + std::to_string(i)}});
      depts.push_back({{"id", "d" + std::to_string(i)}, {"name", "部门" + std::to_string(i)}});
    }
    users.push_back({{"id", "bob"}, {"name", "受限读者"}});  // the restricted reader, without roles
    users.push_back({{"id", "adm"}, {"name", "管理员"}, {"isSuper", true}});  // an administrator
    save(entity::UserSchema(), users);
    client->UpdateTable(c, kProject, entity::UserRole().TableName(), entity::UserRole().Table());
    client->UpdateTable(c, kProject, entity::DashboardSchema().TableName(), entity::DashboardSchema().Table());
    // Each user in one department, as the users of a page are read with theirs.
    const auto& user_dept = entity::UserDept();
    client->UpdateTable(c, kProject, user_dept.TableName(), user_dept.Table());
    std::vector<db::Record> links;
    for (int i = 0; i < 20; ++i) {
      entity::Row link;
      link.Set("id", i + 1);
      link.Set("userId", "u" + std::to_string(i));
      link.Set("departmentId", "d" + std::to_string(i));
      link.Set("tableId", "");
      links.push_back({std::move(link), &user_dept.Table()});
    }
    client->Save(c, kProject, user_dept.TableName(), &links);
    save(entity::DeptSchemaNoStruct(), depts);
    save(entity::TableSchema(), {json::Parse(R"({"id":"site","title":"站点","schema":{"properties":{
        "dept":{"type":"array","relateTo":"Department"}}}})").as_object()});
    static const entity::TableDesc records = Records();
    std::vector<db::Record> rows;
    for (int i = 0; i < 200; ++i) {
      entity::Row r;
      r.Set("id", "r" + std::to_string(i));
      r.Set("name", "记录" + std::to_string(i));
      r.Set("dept", R"([")" + ("d" + std::to_string(i % 20)) + R"("])");
      rows.push_back({std::move(r), &records});
    }
    client->Save(c, kProject, "site", &rows);
    for (int done = 0; done < size; done += 1000) {
      logs.clear();
      for (int i = done; i < done + 1000; ++i) {
        logs.push_back(json::Parse(R"({"type":"表记录修改","remoteAddr":"10.0.0.1","diff":"<p>名称由<b>甲</b>改为乙</p>",
            "time":"2024-03-05T14:07:09+08:00","table":{"id":"site"}})").as_object());
        logs.back()["id"] = "e" + std::to_string(100000 + i);
        logs.back()["user"] = {{"id", "u" + std::to_string(i % 20)}};
        logs.back()["tableData"] = {{"id", "r" + std::to_string(i % 200)}};
        logs.back()["data"] = {{"name", "记录" + std::to_string(i % 200)}};
      }
      std::vector<db::Record> rows;
      for (auto& doc : logs) rows.push_back({entity::LogSchema().ToEntity(doc), &entity::LogSchema().Table()});
      client->Save(c, kProject, table, &rows);
    }
  }
  ~Fixture() {
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

// The engines a benchmark's argument names: SQLite in a file of its own, or the PostgreSQL
// of CORE_TEST_POSTGRES.
enum Engine : int { kSQLite = 0, kPostgres = 1 };

// The entries of the engine the benchmark's argument names in `table`, kept while that
// engine's benchmarks run; `more` completes a new one. None (the benchmark skipped) for
// PostgreSQL without CORE_TEST_POSTGRES.
inline Fixture* FixtureOf(benchmark::State& state, int entries, const std::string& table,
                          const std::function<void(Fixture&)>& more = nullptr) {
  static std::unique_ptr<Fixture> fixture;
  static int engine = -1;
  const auto wanted = Engine(state.range(0));
  if (wanted == kPostgres && !std::getenv("CORE_TEST_POSTGRES")) {
    state.SkipWithError("CORE_TEST_POSTGRES is needed");
    return nullptr;
  }
  if (fixture && engine == wanted) return fixture.get();
  if (fixture && engine == kPostgres) fixture->client->DropDB(kProject);
  fixture.reset();
  std::shared_ptr<db::Client> client;
  std::function<std::shared_ptr<db::Client>()> logged;
  if (wanted == kPostgres) {
    client = bench_sql::PostgresClient(1);
    client->DropDB(kProject);
    logged = [] { return bench_sql::PostgresClient(4); };
  }
  fixture = std::make_unique<Fixture>(entries, client, logged, table);
  if (more) more(*fixture);
  engine = wanted;
  return fixture.get();
}

// A reader through Redis: the administrator "adm", or "bob", who holds no role; his login context (in the Redis of
// CORE_TEST_REDIS) lets him see the entries of records r0 to r99 and those that need the
// table permission "site.view".
struct Restricted {
  std::shared_ptr<redisdb::Client> redis;
  std::unique_ptr<oplog::logic::LogEntries> entries;

  bool Open(benchmark::State& state, Fixture& f, std::shared_ptr<db::Client> client) {
    const char* addr = std::getenv("CORE_TEST_REDIS");
    if (addr == nullptr || *addr == '\0') {
      state.SkipWithError("CORE_TEST_REDIS is not set");
      return false;
    }
    settings::Redis r;
    r.addrs = {addr};
    redis = redisdb::NewClient(r);
    json::array records;
    for (int i = 0; i < 100; ++i) records.emplace_back("r" + std::to_string(i));
    cache::SetLogin(ctx::Context(), *redis, kProject, "bob",
                    json::object{{"id", "bob"},
                                 {"nodeInUser", json::array{json::object{{"tableId", "site"}, {"data", records}, {"all", false}}}},
                                 {"tableFilterPermission", json::array{"site.view"}}});
    entries = EntriesOver(std::move(client), f.dir, redis, f.table);
    return true;
  }
  ~Restricted() {
    if (redis) redis->Del({kProject + ":loginInfo"});
  }
};

// The statements one page needs, on `Bare` (with the Rows and In of bench_sql::BareSqlite):
// the page, its count, its users with their department links and departments, its model,
// its records and their departments.
template <class Bare>
struct BareStatements : Bare {
  using Bare::Bare;
  using Bare::Rows;
  using Bare::In;
  std::string table = "log";
  // A page of entries as documents, from `offset`: with every relation (the list page),
  // with its users only (the export), or bare.
  enum class With { kAll, kUsers, kNothing };
  // `where` and `binds`: a restriction of the entries read and counted.
  json::array Page(int limit, int offset, With with, const std::string& where = "",
                   const std::vector<std::string>& binds = {}) {
    const bool with_relations = with == With::kAll;
    const bool with_users = with != With::kNothing;
    auto page = Rows(R"(SELECT "id","time","type","remoteAddr","diff","data","user","table","tableData" FROM ")" + table + '"' +
                         where + R"( ORDER BY "id" LIMIT )" + std::to_string(limit) + " OFFSET " + std::to_string(offset),
                     binds);
    json::array docs;
    std::vector<std::string> users, records;
    for (const auto& r : page) {
      users.push_back(r[6]);
      records.push_back(r[8]);
    }
    std::map<std::string, std::string> user_names, user_depts, user_dept_names, record_names, record_depts, dept_names;
    if (with_relations) Rows(R"(SELECT count(*) FROM ")" + table + '"' + where, binds);
    if (with_users) {
      for (const auto& u : Rows(R"(SELECT "id","name" FROM "user" WHERE "id" IN )" + In(users.size()), users)) user_names[u[0]] = u[1];
      // The users' departments: their links, then the departments' names.
      std::vector<std::string> linked;
      for (const auto& l : Rows(R"(SELECT * FROM "user_dept" WHERE "userId" IN )" + In(users.size()), users)) {
        user_depts[l[1]] = l[2];
        linked.push_back(l[2]);
      }
      for (const auto& d : Rows(R"(SELECT "id","name" FROM "dept" WHERE "id" IN )" + In(linked.size()), linked)) {
        user_dept_names[d[0]] = d[1];
      }
    }
    if (with_relations) {
      Rows(R"(SELECT "id","title","schema" FROM "table" WHERE "id" IN (?))", {"site"});
      std::vector<std::string> depts;
      for (const auto& r : Rows(R"(SELECT "id","name","dept" FROM "site" WHERE "id" IN )" + In(records.size()), records)) {
        record_names[r[0]] = r[1];
        const json::value list = json::Parse(r[2]);
        record_depts[r[0]] = std::string(list.at(0).as_string());
        depts.push_back(record_depts[r[0]]);
      }
      for (const auto& d : Rows(R"(SELECT "id","name" FROM "dept" WHERE "id" IN )" + In(depts.size()), depts)) dept_names[d[0]] = d[1];
    }
    for (const auto& r : page) {
      json::object d{{"id", r[0]}, {"time", r[1]}, {"type", r[2]}, {"remoteAddr", r[3]}, {"diff", r[4]},
                     {"data", r[5].empty() ? json::value() : json::Parse(r[5])}};
      d["user"] = {{"id", r[6]}, {"name", user_names[r[6]]}};
      if (with_users) {
        const std::string& dept = user_depts[r[6]];
        d["user"].as_object()["department"] = json::array{json::object{{"id", dept}, {"name", user_dept_names[dept]}}};
      }
      d["table"] = {{"id", r[7]}};
      d["tableData"] = {{"id", r[8]}, {"name", record_names[r[8]]}};
      d["department"] = json::array{json::object{{"id", record_depts[r[8]]}, {"name", dept_names[record_depts[r[8]]]}}};
      docs.push_back(std::move(d));
    }
    return docs;
  }
};

// A page of 50 entries with their users, models, records and departments, by id.
inline const char* kPage = R"({"limit":50,"sort":{"id":1},"withCount":true,"project":{"time":1,"type":1,"remoteAddr":1,
    "diff":1,"data":1,"user.name":1,"table.schema":1,"tableData.name":1,"department.name":1}})";

// The restriction of the reader "bob" as the bare page reads it, with its binds.
inline std::string RestrictedWhere(std::vector<std::string>* binds) {
  *binds = {"site"};
  std::string records;
  for (int i = 0; i < 100; ++i) {
    binds->push_back("r" + std::to_string(i));
    records += i ? ",?" : "?";
  }
  for (const char* more : {"site.view", "", "bob", "bob"}) binds->emplace_back(more);
  // Of the entries about no record, his own.
  return R"( WHERE ((("table" = ? AND "tableData" in ()" + records +
         R"()) OR "needPermission" in (?) OR ("tableData" = ? AND "user" = ?) OR ("tableData" IS NULL AND "user" = ?))))";
}

}  // namespace bench_log
