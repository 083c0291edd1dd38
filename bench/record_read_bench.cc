// The record reads, each beside a bare form of the same work:
// - GET "/core/t/assets/d", pages of 20 and 100 records with two relation fields (a pump
//   record and a user) and the creator, as a plain user whose view comes through his
//   department (the model's "view" settings "cascadeDepartment", 50 members), through the
//   whole chain (loopback HTTP in release mode, the frame's token check, the service's own
//   modules up to the record routes, SQLite, real Redis), beside a bare Beast handler on
//   the same loopback answering the same page from the sqlite3 C API with the statements
//   the service runs for it, each prepared once; "service_over_bare" is the chain's share
//   of the bare throughput, measured in alternating rounds.
// - The filter building alone: a parsed ten-key option, the model document and a cached
//   login context to the SQL text (the query check, the "self" view filter, a node filter
//   of 100 ids, the relation and creator keys moved, the statement rendered), beside the
//   translation of the same caller filter alone.
// - 10,000 records grouped by one field with "$sum" and "$avg" through the record query,
//   beside the same GROUP BY on the sqlite3 C API.
// - One realtime point averaged over 10,000 assets in 100 groups through the record query,
//   beside a raw hiredis pipeline of the same HGETALLs.
// At start it prints the statements of one page as the service runs them (counted from
// the SQL log of a second service; RECORD_READ_BENCH_SQL=1 lists them). Needs Redis and
// the broker (CORE_TEST_REDIS, CORE_TEST_MQTT).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <hiredis/hiredis.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>
#include <unistd.h>

#include "bench/bare_beast.h"
#include "bench/served_chain.h"
#include "core/model/reads.h"
#include "core/permission/face/view_scope.h"
#include "core/permission/logic.h"
#include "core/record/query/logic.h"
#include "core/record/query/logic_impl.h"
#include "core/record/query/filter/query_check.h"
#include "core/record/query/filter/rewrite.h"
#include "core/record/query/group/point_value.h"
#include "lib/db/condition.h"
#include "lib/db/select.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/json/json.h"
#include "lib/redis/client.h"

namespace {

const std::string kProject = "recordreadbench";
constexpr int kRecords = 1000;  // assets; one in five by a user outside the department
constexpr int kMembers = 50;    // the department's members, who create the others
constexpr int kPumps = 50;
constexpr int kMeters = 10000;
constexpr int kGroups = 100;

constexpr const char* kPumpModel = R"({"id":"pumps","title":"Pumps","schema":{"properties":{
    "name":{"type":"string"}}}})";
constexpr const char* kAssetModel = R"({"id":"assets","title":"Assets","schema":{"properties":{
    "name":{"type":"string"},"level":{"type":"number"},"at":{"type":"string","format":"datetime"},
    "pump":{"type":"object","relate":{"id":"pumps"}},"owner":{"type":"object","relateTo":"User"}}},
    "permission":{"view":{"permissionLimit":["cascadeDepartment"]}}})";
constexpr const char* kMeterModel = R"({"id":"meters","title":"Meters","function":["device"],"schema":{"properties":{
    "name":{"type":"string"},"kind":{"type":"string"},"load":{"type":"number","dbType":"Double"}}}})";

const std::set<std::string> kModules = {"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储", "用户",
                                        "角色", "数据权限", "模型",     "数据写入", "数据查询", "数据接口"};

std::string Numbered(const char* prefix, int n, int width = 0) {
  std::string digits = std::to_string(n);
  if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
  return prefix + digits;
}
std::string Member(int i) { return Numbered("u", i); }


// The plain reader: a member of "d1" of the department-type model "org", his view of the
// assets and pumps whole, so that the department decides.
constexpr const char* kReader = "u1";
constexpr const char* kReaderContext = R"({"id":"u1","roles":[],"department":{"org":["d1"]},
    "departmentIDList":{"org":["d1"]},"nodeInUser":[{"tableId":"assets","data":[],"all":true},
    {"tableId":"pumps","data":[],"all":true}]})";

std::string PagePath(int limit) {
  const std::string query = R"({"limit":)" + std::to_string(limit) +
                            R"(,"withCount":true,"project":{"name":1,"level":1,"pump.name":1,"owner.name":1,"creator.name":1}})";
  char* escaped = curl_easy_escape(nullptr, query.data(), int(query.size()));
  std::string path = "/core/t/assets/d?query=" + std::string(escaped);
  curl_free(escaped);
  return path;
}

void SaveRows(db::Client& db, const std::string& table, const entity::TableDesc& desc, std::vector<entity::Row> rows) {
  std::vector<db::Record> records;
  records.reserve(rows.size());
  for (auto& r : rows) records.push_back({std::move(r), &desc});
  db.Save(ctx::Context(), kProject, table, &records);
}

// The users, models and records; with `meters` also the 10,000 meters and their realtime
// hashes.
void Load(bench_chain::ServedChain& chain, bool meters) {
  const ctx::Context c;
  db::Client& db = *chain.client;
  for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                     &entity::UserDept(), &entity::DeptSchema()}) {
    db.UpdateTable(c, kProject, kind->TableName(), kind->Table());
  }
  std::vector<entity::Row> users, links;
  const auto user = [&](const std::string& id) {
    entity::Row row = entity::UserSchema().NewRow();
    row.Set("id", id);
    row.Set("name", "name of " + id);
    row.Set("password", std::string("$argon2id$not-shown"));
    users.push_back(std::move(row));
  };
  user("root");
  for (int i = 0; i < kMembers; ++i) {
    user(Member(i));
    entity::Row link = entity::UserDept().NewRow();
    link.Set("userId", Member(i));
    link.Set("departmentId", std::string("d1"));
    link.Set("tableId", std::string("org"));
    links.push_back(std::move(link));
  }
  for (int i = 0; i < 10; ++i) user(Numbered("x", i));
  SaveRows(db, "user", entity::UserSchema().Table(), std::move(users));
  SaveRows(db, "user_dept", entity::UserDept().Table(), std::move(links));

  auto layouts = chain.served->graph->Use<model::store::RecordLayouts>();
  const auto save_model = [&](const char* text) {
    const json::object def = json::Parse(text).as_object();
    SaveRows(db, "table", entity::TableSchema().Table(), {entity::TableSchema().ToEntity(def)});
    const std::string id(def.at("id").as_string());
    layouts->WidenRecordTable(kProject, id, def);
    return layouts->RecordLayout(kProject, def);
  };
  const auto save_docs = [&](const std::string& table, const std::shared_ptr<const entity::TableDesc>& layout,
                             const std::vector<json::object>& docs) {
    std::vector<entity::Row> rows;
    rows.reserve(docs.size());
    for (const auto& d : docs) rows.push_back(entity::RowFromJson(*layout, d));
    SaveRows(db, table, *layout, std::move(rows));
  };
  std::vector<json::object> docs;
  for (int i = 0; i < kPumps; ++i) docs.push_back({{"id", Numbered("p", i)}, {"name", Numbered("pump ", i)}, {"creator", "root"}});
  save_docs("pumps", save_model(kPumpModel), docs);
  docs.clear();
  for (int i = 0; i < kRecords; ++i) {
    const std::string creator = i % 5 == 4 ? Numbered("x", i % 10) : Member(i % kMembers);
    docs.push_back({{"id", Numbered("a", i, 4)},
                    {"name", Numbered("asset ", i)},
                    {"level", i % 7},
                    {"at", "2024-03-01T10:00:00Z"},
                    {"pump", Numbered("p", i % kPumps)},
                    {"owner", Member((i + 1) % kMembers)},
                    {"creator", creator}});
  }
  save_docs("assets", save_model(kAssetModel), docs);
  chain.redis->HSet(kProject + ":loginInfo", {{kReader, json::Marshal(json::Parse(kReaderContext))}});
  if (!meters) return;

  docs.clear();
  for (int i = 0; i < kMeters; ++i) {
    docs.push_back({{"id", Numbered("m", i, 5)},
                    {"name", Numbered("meter ", i)},
                    {"kind", Numbered("k", i % kGroups, 3)},
                    {"load", (i % 37) * 0.5},
                    {"creator", "root"}});
  }
  save_docs("meters", save_model(kMeterModel), docs);
  redisdb::Pipeline pipe = chain.redis->Pipeline();
  for (int i = 0; i < kMeters; ++i) {
    pipe.HSet(kProject + ":meters:" + Numbered("m", i, 5) + ":data",
              {{"t1", R"({"value":)" + std::to_string(i % 13) + R"(,"time":1710000000000})"},
               {"t2", R"({"value":1,"time":1710000000000})"}});
    if (pipe.Len() >= 500) pipe.Exec();
  }
  pipe.Exec();
}

void DropHashes(redisdb::Client& redis) {
  std::vector<std::string> keys;
  for (int i = 0; i < kMeters; ++i) {
    keys.push_back(kProject + ":meters:" + Numbered("m", i, 5) + ":data");
    if (keys.size() >= 500) {
      redis.Del(keys);
      keys.clear();
    }
  }
  keys.push_back(kProject + ":loginInfo");
  redis.Del(keys);
}

struct Chain : bench_chain::ServedChain {
  Chain(const std::string& name, int64_t log_level, bool meters)
      : ServedChain(name + "-" + std::to_string(getpid()), kProject, log_level, kModules) {
    Load(*this, meters);
  }
  ~Chain() { DropHashes(*redis); }
};

Chain& Shared() {
  static Chain chain("record-read-bench", 1, true);
  return chain;
}

// ---- the bare page ----

json::value ColumnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(st, i);
    case SQLITE_FLOAT: return sqlite3_column_double(st, i);
    case SQLITE_NULL: return nullptr;
    default: return json::value(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
  }
}

// A read-only connection keeping its statements by text, each prepared once.
class BareDb {
 public:
  explicit BareDb(const std::string& path) { sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr); }
  ~BareDb() {
    for (auto& [text, st] : statements_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  BareDb(const BareDb&) = delete;
  BareDb& operator=(const BareDb&) = delete;

  // The rows of the statement as documents, the texts bound in order.
  std::vector<json::object> Rows(const std::string& sql, const std::vector<std::string>& texts = {}) {
    sqlite3_stmt*& st = statements_[sql];
    if (st == nullptr && sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "bare statement refused: %s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
      std::abort();
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      sqlite3_bind_text(st, int(i + 1), texts[i].data(), int(texts[i].size()), SQLITE_STATIC);
    }
    std::vector<json::object> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      json::object row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) row[sqlite3_column_name(st, i)] = ColumnValue(st, i);
      rows.push_back(std::move(row));
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    ++statements;
    return rows;
  }
  int statements = 0;

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

std::string Places(size_t n) {
  std::string s = "(";
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s + ")";
}

std::vector<std::string> TextsOf(const std::vector<json::object>& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    const json::value* v = r.if_contains(key);
    if (v && v->is_string() && std::find(out.begin(), out.end(), v->get_string()) == out.end()) {
      out.emplace_back(v->get_string());
    }
  }
  return out;
}

std::map<std::string, json::object> ById(std::vector<json::object> rows) {
  std::map<std::string, json::object> out;
  for (auto& r : rows) out[std::string(r.at("id").as_string())] = std::move(r);
  return out;
}

// The page as the service answers it for the reader, from the statements it runs: the
// model, the reader's administrator check and login context (read once for every scope of
// the page), the department's members and their user rows, the department-type models,
// the page and its count under the view filter, the creators and owners of the page, the
// pumps' model and records under the reader's view of them, then the edit flags' read.
std::string BarePage(BareDb& db, int limit, int64_t* count) {
  db.statements = 0;
  const std::string uid = kReader;
  const auto admin_check = [&] {
    db.Rows(R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {uid});
    db.Rows(R"(SELECT * FROM "user_role" WHERE "userId" in (?) ORDER BY "id" asc)", {uid});
  };
  const auto context = [&] {
    db.Rows(R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {uid});
    const auto depts = TextsOf(db.Rows(R"(SELECT * FROM "user_dept" WHERE "userId" in (?))", {uid}), "departmentId");
    db.Rows(R"(SELECT * FROM "dept" WHERE "id" in )" + Places(depts.size()), depts);
    db.Rows(R"(SELECT * FROM "user_role" WHERE "userId" in (?))", {uid});
  };
  db.Rows(R"(SELECT "schema","permission","function","showField","dataSource","id","title" FROM "table" WHERE "id" = ?)",
          {"assets"});
  admin_check();
  context();
  const std::vector<std::string> members =
      TextsOf(db.Rows(R"(SELECT * FROM "user_dept" WHERE "departmentId" in (?) AND "tableId" = ?)", {"d1", "org"}),
              "userId");
  std::vector<std::string> creators =
      TextsOf(db.Rows(R"(SELECT "id","name" FROM "user" WHERE "id" in )" + Places(members.size()), members), "id");
  std::vector<std::string> with_type = members;
  with_type.push_back("app");
  const std::vector<std::string> apps = TextsOf(
      db.Rows(R"(SELECT "id","name" FROM "user" WHERE "id" in )" + Places(members.size()) + R"( AND "type" = ?)",
              with_type),
      "id");
  creators.insert(creators.end(), apps.begin(), apps.end());
  db.Rows(R"(SELECT "schema","id","title" FROM "table" WHERE "function" like ?)", {"%dataAuth%"});
  const std::string in = Places(creators.size());
  *count = db.Rows(R"(SELECT count(*) AS n FROM "assets" WHERE ("creator" in )" + in + ")", creators)
               .front()
               .at("n")
               .as_int64();
  std::vector<json::object> page =
      db.Rows(R"(SELECT "name","level","creator","pump","owner","id" FROM "assets" WHERE ("creator" in )" + in +
                  R"() ORDER BY "createTime_default" desc LIMIT )" + std::to_string(limit),
              creators);
  const std::vector<std::string> page_creators = TextsOf(page, "creator");
  const std::vector<std::string> owners = TextsOf(page, "owner");
  const std::vector<std::string> pumps = TextsOf(page, "pump");
  auto creator_docs = ById(db.Rows(R"(SELECT "id","name" FROM "user" WHERE "id" in )" + Places(page_creators.size()),
                                   page_creators));
  auto owner_docs = ById(db.Rows(R"(SELECT "id","name" FROM "user" WHERE "id" in )" + Places(owners.size()), owners));
  db.Rows(R"(SELECT "schema","permission","function","id","title" FROM "table" WHERE "id" = ?)", {"pumps"});
  auto pump_docs = ById(db.Rows(R"(SELECT "id","name" FROM "pumps" WHERE "id" in )" + Places(pumps.size()), pumps));
  // The edit flags: no "edit" entry, so the node filter decides.
  const std::vector<std::string> ids = TextsOf(page, "id");
  std::set<std::string> editable;
  for (const auto& r : db.Rows(R"(SELECT "id" FROM "assets" WHERE "id" in )" + Places(ids.size()), ids)) {
    editable.emplace(r.at("id").as_string());
  }
  json::array out;
  for (auto& r : page) {
    const auto attach = [&](const char* key, const std::map<std::string, json::object>& docs) {
      if (json::value* v = r.if_contains(key); v && v->is_string()) {
        if (auto it = docs.find(std::string(v->get_string())); it != docs.end()) *v = it->second;
      }
    };
    attach("creator", creator_docs);
    attach("owner", owner_docs);
    attach("pump", pump_docs);
    const bool may = editable.count(std::string(r.at("id").as_string())) != 0;
    r["_table"] = "assets";
    r["editPermission"] = may;
    r["deletePermission"] = may;
    out.push_back(std::move(r));
  }
  return json::Marshal(out);
}

// The bare server answering GET "...?limit=<n>" with BarePage over its own read-only
// connection.
struct BarePages {
  BareDb db;
  std::atomic<int> statements{0};  // of the last page
  bench_beast::BareServer server;

  explicit BarePages(const std::string& path)
      : db(path), server([this](const std::string& target, const std::string&) {
          const int limit = std::atoi(target.c_str() + target.rfind('=') + 1);
          bench_beast::Answer answer;
          answer.body = BarePage(db, limit, &answer.count);
          statements = db.statements;
          return answer;
        }) {}
  std::string Url(int limit) const { return server.Url("/core/t/assets/d?limit=" + std::to_string(limit)); }
};

BarePages& Bare() {
  static BarePages bare(Shared().DbPath());
  return bare;
}

std::map<int, int> page_statements;  // by page size, the service's

void PrintStatements() {
  Chain chain("record-read-bench-count", 4, false);
  for (int limit : {20, 100}) {
    chain.Call("GET", PagePath(limit), kReader);  // warms the layouts and caches
    std::vector<std::string> lines;
    const int n = bench_chain::Statements([&] {
      const std::string failed = chain.Call("GET", PagePath(limit), kReader);
      if (!failed.empty()) std::fprintf(stderr, "page answered %s\n", failed.c_str());
    });
    page_statements[limit] = n;
    std::fprintf(stderr, "statements of a page of %d as the plain user: %d\n", limit, n);
  }
  if (std::getenv("RECORD_READ_BENCH_SQL")) {
    auto writer = std::make_shared<logger::MemoryWriter>();
    const logger::Logger before = logger::Default();
    logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
    chain.Call("GET", PagePath(20), kReader);
    logger::SetDefault(before);
    for (const auto& line : writer->Lines()) std::fprintf(stderr, "  %s\n", line.c_str());
    std::fprintf(stderr, "  answer: %s\n", chain.last.substr(0, 600).c_str());
    BareDb bare(chain.DbPath());
    int64_t count = 0;
    std::fprintf(stderr, "  bare answer: %s\n", BarePage(bare, 20, &count).substr(0, 600).c_str());
  }
}

// A client of one server on one kept-alive connection.
bench_beast::Client ServiceClient(int limit) {
  return bench_beast::Client("GET", Shared().served->http->Url(PagePath(limit)),
                             {"x-request-project: " + kProject,
                              "Authorization: Bearer " + Shared().served->TokenOf(kProject, kReader)});
}
bench_beast::Client BareClient(int limit) { return bench_beast::Client("GET", Bare().Url(limit), {}); }

// False, with the run marked failed, when the last answer is not the whole page of the
// 800 records the reader sees.
bool WholePage(benchmark::State& state, const bench_beast::Client& client, size_t records, bool count_records) {
  const http_test::Reply& r = client.last();
  if (r.Header("count") != "800") {
    state.SkipWithError(("page counted " + r.Header("count") + ": " + r.body.substr(0, 300)).c_str());
    return false;
  }
  if (count_records && json::Parse(r.body).as_array().size() != records) {
    state.SkipWithError(("page of other than " + std::to_string(records) + " records").c_str());
    return false;
  }
  return true;
}

bool Ready(benchmark::State& state) { return bench_chain::Ready(state); }

void BM_PageThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  const int limit = int(state.range(0));
  bench_beast::Client client = ServiceClient(limit);
  bool first = true;
  for (auto _ : state) {
    if (!client.Call(state) || !WholePage(state, client, size_t(limit), first)) return;
    first = false;
  }
  state.counters["statements"] = page_statements[limit];
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageThroughTheChain)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageBareBeastSQLite(benchmark::State& state) {
  if (!Ready(state)) return;
  const int limit = int(state.range(0));
  bench_beast::Client client = BareClient(limit);
  bool first = true;
  for (auto _ : state) {
    if (!client.Call(state) || !WholePage(state, client, size_t(limit), first)) return;
    first = false;
  }
  state.counters["statements"] = Bare().statements.load();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageBareBeastSQLite)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two servers in alternating rounds, each page checked whole first.
void BM_PageServiceOverBare(benchmark::State& state) {
  if (!Ready(state)) return;
  const int limit = int(state.range(0));
  bench_beast::Client service = ServiceClient(limit);
  bench_beast::Client bare = BareClient(limit);
  for (bench_beast::Client* client : {&service, &bare}) {
    if (!client->Call(state) || !WholePage(state, *client, size_t(limit), true)) return;
  }
  bench_beast::Alternate(state, service, bare, 20, 25);
}
BENCHMARK(BM_PageServiceOverBare)->Arg(20)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- the filter building ----

// Ten keys: "$and" and "$or" groups, a relation id key, "creatorId", a time text and
// plain conditions.
constexpr const char* kTenKeyOption = R"({"filter":{
    "name":{"$regex":"asset"},"level":{"$gte":1},"at":{"$gte":"2024-01-01 00:00:00"},
    "pumpId":{"$in":["p1","p2","p3"]},"creatorId":"u3","owner":{"$ne":"u9"},
    "$or":[{"level":2},{"level":{"$lt":6}}],"$and":[{"name":{"$ne":"x"}},{"level":{"$ne":5}}],
    "id":{"$nin":["a0001"]},"modifyUserId":{"$exists":false}},"limit":20,"sort":{"level":-1}})";

struct FilterWorld {
  json::object model = json::Parse(kAssetModel).as_object();
  record::query::logic::ModelFields fields = record::query::logic::ReadFields(model);
  std::shared_ptr<const entity::TableDesc> layout;
  std::shared_ptr<const permission::logic::TableData> permissions;
  // Read once per read and shared by its scopes, as the page read holds it; with the node
  // filter in place the narrowing reads it and changes nothing.
  mutable permission::logic::ReaderContext context;
  db::QueryOption parsed = db::QueryOption::FromJson(json::Parse(kTenKeyOption));

  FilterWorld() {
    model["permission"] = json::Parse(R"({"view":{"permissionLimit":["self"]}})");
    layout = Shared().served->graph->Use<model::store::RecordLayouts>()->RecordLayout(kProject, model);
    permissions = Shared().served->graph->Use<permission::logic::TableData>();
    context.info = json::Parse(R"({"id":"u1","roles":["r1"],"department":{"org":["d1"]}})").as_object();
    permission::logic::FilterTableAndData entry;
    entry.table_id = "assets";
    for (int i = 0; i < 100; ++i) entry.data.push_back(json::string(Numbered("a", i * 7, 4)));
    context.nodes = permission::logic::NodeFilter{std::move(entry)};
  }

  // The option as the page read hands it to storage, and the statement's text; the page
  // read works on the option it parsed, `q` here.
  std::string Build(db::QueryOption& q) const {
    Narrow(q);
    db::ReadOptions opts;
    opts.record_type = layout.get();
    opts.described = true;
    opts.columns = &fields.formats;
    const db::SelectPlan plan = db::BuildRead(db::Dialect::kSQLite, "\"assets\"", q, opts);
    return db::RenderSelect(db::Dialect::kSQLite, plan).text;
  }
  // The option checked, narrowed by the view and the node filter, and rewritten.
  db::QueryOption Narrowed() const {
    db::QueryOption q = parsed;
    Narrow(q);
    return q;
  }
  void Narrow(db::QueryOption& q) const {
    record::query::logic::CheckQuery(q, *layout, fields, db::Dialect::kSQLite);
    const permission::logic::ViewScopeInput scope{kProject, "u1", "root", model, ""};
    permission::logic::NarrowWithContext(*permissions, ctx::Context(), scope, context, "view", q);
    record::query::logic::ProjectShownFields(q.project, fields);
    record::query::logic::RewriteFilter(q.filter, q.project, fields, true);
  }
};

void BM_FilterBuilding(benchmark::State& state) {
  if (!Ready(state)) return;
  const FilterWorld w;
  std::string sql;
  // The service parses the option per request and builds from it in place; the copies
  // of the parsed option stand for that and are made outside the timed part (a batch at
  // a time, so that pausing the clock costs next to nothing a run); each is given up in it.
  std::vector<db::QueryOption> options;
  size_t next = 0;
  for (auto _ : state) {
    if (next == options.size()) {
      state.PauseTiming();
      options.assign(256, w.parsed);
      next = 0;
      state.ResumeTiming();
    }
    sql = w.Build(options[next]);
    options[next++] = db::QueryOption();  // given up as the request ends
    benchmark::DoNotOptimize(sql);
  }
  state.counters["sql_bytes"] = double(sql.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterBuilding)->Unit(benchmark::kMicrosecond);

// The caller's filter alone through the condition translator (the time column described).
void BM_FilterTranslationAlone(benchmark::State& state) {
  if (!Ready(state)) return;
  const FilterWorld w;
  const db::ConditionTranslator translator(db::Dialect::kSQLite, &w.fields.formats);
  for (auto _ : state) benchmark::DoNotOptimize(translator.Translate(w.parsed.filter));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterTranslationAlone)->Unit(benchmark::kMicrosecond);

// The narrowed filter (the caller's, the creator and the node filter's 100 ids) through the
// condition translator alone: what the longer filter costs the translation.
void BM_NarrowedFilterTranslationAlone(benchmark::State& state) {
  if (!Ready(state)) return;
  const FilterWorld w;
  const db::QueryOption narrowed = w.Narrowed();
  const db::ConditionTranslator translator(db::Dialect::kSQLite, &w.fields.formats);
  for (auto _ : state) benchmark::DoNotOptimize(translator.Translate(narrowed.filter));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NarrowedFilterTranslationAlone)->Unit(benchmark::kMicrosecond);

// ---- grouping ----

std::shared_ptr<const record::query::logic::Records> Records() {
  return Shared().served->graph->Use<record::query::logic::Records>();
}

record::query::logic::Page GroupedRead(const std::string& option) {
  record::query::logic::QueryParam in;
  in.project = kProject;
  in.user_id = "root";
  in.table_id = "meters";
  in.query_string = option;
  in.query = db::QueryOption::FromJson(json::Parse(option));
  return Records()->Query(ctx::Context(), in);
}

constexpr const char* kStorageGroups = R"({"groupBy":{"k":"$kind"},"groupFields":{"n":{"$sum":"$load"},"a":{"$avg":"$load"}}})";

void BM_GroupThroughTheQuery(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    const auto page = GroupedRead(kStorageGroups);
    if (page.records.size() != size_t(kGroups)) return state.SkipWithError("not 100 groups");
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GroupThroughTheQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroupBareSQLite(benchmark::State& state) {
  if (!Ready(state)) return;
  BareDb db(Shared().DbPath());
  for (auto _ : state) {
    auto rows = db.Rows(R"(SELECT "kind" AS k,sum("load") AS n,avg("load") AS a FROM "meters" GROUP BY "kind")");
    if (rows.size() != size_t(kGroups)) return state.SkipWithError("not 100 groups");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GroupBareSQLite)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* kRealtimeGroups = R"({"groupBy":{"k":"$kind"},"groupFields":{"v":{"$avg":"$param-t1"}}})";

void BM_RealtimeGroupThroughTheQuery(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    const auto page = GroupedRead(kRealtimeGroups);
    if (page.records.size() != size_t(kGroups)) return state.SkipWithError("not 100 groups");
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealtimeGroupThroughTheQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 10,000 HGETALLs as one raw hiredis pipeline, each reply's fields copied out.
void BM_RealtimeRawPipeline(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string addr = std::getenv("CORE_TEST_REDIS");
  const size_t colon = addr.rfind(':');
  redisContext* c = redisConnect(addr.substr(0, colon).c_str(), std::stoi(addr.substr(colon + 1)));
  if (c == nullptr || c->err) return state.SkipWithError("no Redis connection");
  std::vector<std::string> keys;
  for (int i = 0; i < kMeters; ++i) keys.push_back(kProject + ":meters:" + Numbered("m", i, 5) + ":data");
  for (auto _ : state) {
    for (const auto& key : keys) redisAppendCommand(c, "HGETALL %b", key.data(), key.size());
    size_t fields = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      void* reply = nullptr;
      if (redisGetReply(c, &reply) != REDIS_OK) return state.SkipWithError("pipeline failed");
      auto* r = static_cast<redisReply*>(reply);
      std::map<std::string, std::string> hash;
      for (size_t e = 0; e + 1 < r->elements; e += 2) {
        hash.emplace(std::string(r->element[e]->str, r->element[e]->len),
                     std::string(r->element[e + 1]->str, r->element[e + 1]->len));
      }
      fields += hash.size();
      freeReplyObject(r);
    }
    if (fields != size_t(kMeters) * 2) return state.SkipWithError("hashes missing");
  }
  redisFree(c);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealtimeRawPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

// The number of 10,000 point texts as the acquisition writes them, read by the grouping's
// quick scan, beside the full parse it falls back on for other texts. Not a target: it shows
// what one point value costs the realtime grouping.
std::vector<std::string> PointTexts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kMeters; ++i) texts.push_back(R"({"value":)" + std::to_string(i % 13) + R"(.25,"time":1710000000000})");
  return texts;
}

void BM_PointTextsQuickRead(benchmark::State& state) {
  const auto texts = PointTexts();
  for (auto _ : state) {
    double sum = 0;
    for (const auto& t : texts) sum += record::query::logic::ReadPointValueQuickly(t).number;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_PointTextsQuickRead)->Unit(benchmark::kMicrosecond);

void BM_PointTextsFullParse(benchmark::State& state) {
  const auto texts = PointTexts();
  for (auto _ : state) {
    double sum = 0;
    for (const auto& t : texts) {
      const json::value doc = json::Parse(t);
      if (const json::value* v = doc.get_object().if_contains("value")) sum += v->to_number<double>();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_PointTextsFullParse)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("CORE_SOURCE_DIR", CORE_SOURCE_DIR, 0);
  if (std::getenv("CORE_TEST_REDIS") && std::getenv("CORE_TEST_MQTT")) PrintStatements();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
