// The per-asset record routes through the whole chain (loopback HTTP in release mode, the
// frame's token check, the service's own modules up to "表记录", SQLite, real Redis):
// - GET "/core/t/record/:id" as a plain user who may view the asset (the model's "view"
//   settings "self"), beside a bare Beast handler on the same loopback answering the same
//   record from the sqlite3 C API with the statements the service runs for it; measured in
//   alternating rounds, "service_over_bare" is the chain's share of the bare throughput.
// - POST "/core/t/record/update/excel/prop/:id" with a workbook of 100 sheets of 200 data
//   points as the root user, beside the same 100 Create calls made in process through the
//   module's own logic (the documents the route hands to Create, recorded once) with their
//   import log entries: what reading and converting the workbook add. In alternating rounds
//   with two workbooks of different values, every run changes every record, so that each
//   sheet costs a record commit and a log commit on both sides, as a real import does.
// At start it prints the statements of one GET and those of one workbook per sheet
// (counted from the SQL log of a second service). Needs Redis (CORE_TEST_REDIS).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include "bench/bare_beast.h"
#include "core/app/allocator.h"
#include "core/app/config.h"
#include "core/frame/module/access.h"
#include "core/app/modules.h"
#include "core/model/reads.h"
#include "core/oplog/face/writer.h"
#include "core/router/router.h"
#include "core/router/test_support.h"
#include "core/table_record/logic_impl.h"
#include "core/table_record/write/pair_search.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/auth/token_check.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/sqlite_files.h"
#include "lib/entity/kinds.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/redis/factory.h"
#include "lib/redis/settings.h"
#include "lib/testing/http_client.h"
#include "lib/xlsx/testing/compose.h"

namespace {

constexpr const char* kProject = "tablerecordbench";
constexpr int kSheets = 100;
constexpr int kPoints = 200;
constexpr const char* kModel = R"({"id":"pump","title":"泵","function":["device","warning"],"creator":{"id":"root"},
    "schema":{"properties":{"name":{"type":"string"}}},
    "permission":{"view":{"permissionLimit":["self"]},"edit":{"permissionLimit":["self"]}}})";
constexpr const char* kColumns =
    R"([{"title":"数据点标识","name":"id","type":"string"},{"title":"数据点名称","name":"name","type":"string"},)"
    R"({"title":"倍率","name":"rate","type":"number"},{"title":"上限","name":"max","type":"number"}])";

const std::set<std::string> kModules = {"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储",
                                        "用户", "角色", "数据权限",     "模型",     "表记录"};

std::string AssetId(int i) { return "asset" + std::to_string(i); }

// The workbook of the route: one sheet per asset, a title row and 200 data points. The
// second variant holds other values, so that a write of one after the other changes every
// record, as a real import does (an unchanged row is no change to commit).
std::string MakeBook(int variant) {
  std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> sheets;
  std::vector<std::vector<std::string>> rows = {{"数据点标识", "数据点名称", "倍率", "上限"}};
  for (int r = 0; r < kPoints; ++r) {
    rows.push_back({"t" + std::to_string(r), "点位" + std::to_string(r), std::to_string(r * 0.25 + variant),
                    std::to_string(r * 1000)});
  }
  for (int s = 0; s < kSheets; ++s) sheets.emplace_back(AssetId(s), rows);
  return xlsx::testing::TextWorkbook(sheets);
}
const std::string& Book(int variant = 0) {
  static const std::string books[2] = {MakeBook(0), MakeBook(1)};
  return books[variant];
}

std::string Multipart(const std::string& file) {
  return "--b0undary\r\nContent-Disposition: form-data; name=\"prop\"\r\n\r\ndevice.tags\r\n"
         "--b0undary\r\nContent-Disposition: form-data; name=\"columns\"\r\n\r\n" +
         std::string(kColumns) +
         "\r\n--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"points.xlsx\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         file + "\r\n--b0undary--\r\n";
}

// The documents the workbook route hands to Create, kept as they arrive and written; with
// `writes` off neither kept nor written, so that a run costs only what comes before them.
class Recording : public table_record::logic::TableRecord {
 public:
  using TableRecord::TableRecord;
  json::object Create(const ctx::Context& c, const table_record::logic::Caller& who, json::object& doc) const override {
    if (!writes) return {};
    docs.push_back(doc);
    return TableRecord::Create(c, who, doc);
  }
  bool writes = true;
  mutable std::vector<json::object> docs;
};

// The service on one SQLite file.
struct Chain {
  std::string dir;
  std::shared_ptr<db::Client> client;
  std::unique_ptr<frame::Graph> graph;
  app::CleanupChain cleanup;
  std::vector<std::shared_ptr<frame::Module>> modules;
  std::shared_ptr<auth::JWTAuth> tokens;
  std::unique_ptr<http_test::EngineServer> http;
  std::string record_id;

  Chain(const std::string& name, int64_t log_level) {
    dir = (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = dir + "/core.db";
    s.max_open_conns = 4;
    s.max_idle_conns = 4;
    s.log_level = log_level;
    client = db::NewClient(s);
    client->CreateDB(kProject);
    settings::Redis r;
    r.addrs = {std::getenv("CORE_TEST_REDIS")};

    auto config = std::make_shared<app::config::Config>();
    config->app.root.user_name = "root";
    graph = std::make_unique<frame::Graph>(config);
    graph->db = client;
    graph->redis = redisdb::NewClient(r);
    auth::Options o;
    o.signing_key = "table-record-bench-key";
    tokens = std::make_shared<auth::JWTAuth>(nullptr, o);
    graph->token_authority = tokens;
    std::vector<frame::ModuleEntry> order;
    for (const auto& entry : app::StartOrder()) {
      if (kModules.count(entry.name) != 0) order.push_back(entry);
    }
    modules = frame::BuildModules(order, *graph, cleanup);
    graph->router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    graph->router->SetRequestCheck(router::PassEveryRequest);
    app::RegisterRoutes(modules, *graph->router);
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "release";
    hs.locale_dir = std::string(CORE_SOURCE_DIR) + "/locales";
    const auth::TokenCheck check{tokens, "root", {}, {}};
    http = std::make_unique<http_test::EngineServer>(
        http::BuildEngine(hs, http::Http{graph->router, {auth::HttpTokenMiddleware(check)}}, nullptr));
    Load();
  }
  ~Chain() {
    http.reset();
    modules.clear();
    cleanup.Run();
    graph.reset();
    client->Close();
    std::filesystem::remove_all(dir);
  }

  void Load() {
    const ctx::Context c;
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::DeptSchema()}) {
      client->UpdateTable(c, kProject, kind->TableName(), kind->Table());
    }
    std::vector<db::Record> users;
    for (const char* user : {"root", "u1"}) {
      users.push_back({entity::UserSchema().ToEntity(json::object{{"id", user}, {"name", user}}), &entity::UserSchema().Table()});
    }
    client->Save(c, kProject, "user", &users);
    const json::object def = json::Parse(kModel).as_object();
    std::vector<db::Record> model = {{entity::TableSchema().ToEntity(def), &entity::TableSchema().Table()}};
    client->Save(c, kProject, "table", &model);
    auto layouts = graph->Use<model::store::RecordLayouts>();
    layouts->WidenRecordTable(kProject, "pump", def);
    auto layout = layouts->RecordLayout(kProject, def);
    std::vector<db::Record> assets;
    for (int i = 0; i < kSheets; ++i) {
      assets.push_back(
          {entity::RowFromJson(*layout, json::object{{"id", AssetId(i)}, {"name", "泵" + std::to_string(i)}, {"creator", "u1"}}),
           layout.get()});
    }
    client->Save(c, kProject, "pump", &assets);
    json::array tags;
    for (int t = 0; t < 20; ++t) {
      tags.push_back(json::object{{"id", "t" + std::to_string(t)}, {"name", "点位" + std::to_string(t)}, {"rate", 1}});
    }
    json::object doc{{"tableInfo", "pump"},
                     {"tableData", AssetId(0)},
                     {"device", {{"settings", {{"ip", "10.0.0.1"}, {"port", 502}}}, {"tags", tags}}},
                     {"warning", {{"rules", json::array()}}}};
    const std::string reply = Call("POST", "/core/t/record", json::Marshal(doc), "root").body;
    record_id = std::string(json::Parse(reply).at("InsertedID").as_string());
  }

  http_test::Reply Call(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& user, const std::string& type = "application/json", CURL* handle = nullptr) {
    http_test::Options o;
    o.headers = {std::string("x-request-project: ") + kProject, "Content-Type: " + type,
                 "Authorization: Bearer " + tokens->GenerateToken({"project"}, kProject, user).GetAccessToken()};
    o.body = body;
    o.has_body = !body.empty();
    return http_test::Fetch(method, http->Url(path), o, handle);
  }
  http_test::Reply Workbook(CURL* handle = nullptr, int variant = 0) {
    return Call("POST", "/core/t/record/update/excel/prop/pump", Multipart(Book(variant)), "root",
                "multipart/form-data; boundary=b0undary", handle);
  }
};

// The statement texts one call of `fn` sends, from the SQL log of a service logging them all.
std::vector<std::string> Statements(const std::function<void()>& fn) {
  auto writer = std::make_shared<logger::MemoryWriter>();
  const logger::Logger before = logger::Default();
  logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
  fn();
  logger::SetDefault(before);
  std::vector<std::string> out;
  for (const auto& line : writer->Lines()) {
    if (line.find("ms] ") != std::string::npos) out.push_back(line.substr(line.find("ms] ") + 4));
  }
  return out;
}

int get_statements = 0;
double statements_per_sheet = 0;

void PrintStatements() {
  Chain chain("table-record-bench-count", 4);
  chain.Call("GET", "/core/t/record/" + chain.record_id, "", "u1");  // warms the layouts
  const std::vector<std::string> get =
      Statements([&] { chain.Call("GET", "/core/t/record/" + chain.record_id, "", "u1"); });
  get_statements = int(get.size());
  std::fprintf(stderr, "statements of one GET as a plain user: %d\n", get_statements);
  if (std::getenv("TABLE_RECORD_BENCH_SQL")) {
    for (const auto& s : get) std::fprintf(stderr, "  %s\n", s.c_str());
  }
  chain.Workbook();
  const std::vector<std::string> book = Statements([&] { chain.Workbook(); });
  statements_per_sheet = double(book.size()) / kSheets;
  if (std::getenv("TABLE_RECORD_BENCH_SQL")) {
    for (size_t i = 0; i < book.size() && i < 60; ++i) std::fprintf(stderr, "  %s\n", book[i].c_str());
  }
  std::fprintf(stderr, "statements of the workbook route per sheet: %.1f\n", statements_per_sheet);
}

// The statements of one GET as the service runs them for the plain user (the record, the
// model with its creator and dashboards, the caller's rights and view scope, the asset in
// that scope, the record and asset again, the focus mark), with what each binds.
struct BareStatement {
  const char* sql;
  std::vector<std::string> params;  // "$id" stands for the record id
};
const std::vector<BareStatement>& GetStatements() {
  static const std::vector<BareStatement> list = {
      {R"(SELECT * FROM "table_record" WHERE "id" = ? LIMIT 1)", {"$id"}},
      {R"(SELECT * FROM "table" WHERE "id" = ? LIMIT 1)", {"pump"}},
      {R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {"root"}},
      {R"(SELECT * FROM "table_dashboard" WHERE "tableId" = ?)", {"pump"}},
      {R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {"u1"}},
      {R"(SELECT * FROM "user_role" WHERE "userId" in (?) ORDER BY "id" asc)", {"u1"}},
      {R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {"u1"}},
      {R"(SELECT * FROM "user_role" WHERE "userId" in (?) ORDER BY "id" asc)", {"u1"}},
      {R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {"u1"}},
      {R"(SELECT * FROM "user_dept" WHERE "userId" in (?))", {"u1"}},
      {R"(SELECT * FROM "user_role" WHERE "userId" in (?))", {"u1"}},
      {R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {"u1"}},
      {R"(SELECT * FROM "user_dept" WHERE "userId" in (?))", {"u1"}},
      {R"(SELECT * FROM "user_role" WHERE "userId" in (?))", {"u1"}},
      {R"(SELECT * FROM "user_dept" WHERE "userId" = ?)", {"u1"}},
      {R"(SELECT "id" FROM "dashboard")", {}},
      {R"(SELECT * FROM "dept" WHERE "id" in (NULL))", {}},
      {R"(SELECT "id" FROM "dashboard" WHERE "user" = ?)", {"u1"}},
      {R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {"u1"}},
      {R"(SELECT * FROM "user_dept" WHERE "userId" = ?)", {"u1"}},
      {R"(SELECT * FROM "dept" WHERE "id" in (NULL))", {}},
      {R"(SELECT "id","title" FROM "table")", {}},
      {R"(SELECT count(*) FROM "pump" WHERE ("id" = ? AND ("id" = ? AND ("creator" = ?))))", {"asset0", "asset0", "u1"}},
      {R"(SELECT count(*) FROM "table_record" WHERE "id" = ?)", {"$id"}},
      {R"(SELECT * FROM "table_record" WHERE "id" = ? LIMIT 1)", {"$id"}},
      {R"(SELECT * FROM "pump" WHERE "id" = ? LIMIT 1)", {"asset0"}},
      {R"(SELECT * FROM "table_data_focus" WHERE "userId" = ? AND "tableId" = ? AND "tableDataId" = ?)",
       {"u1", "pump", "asset0"}},
  };
  return list;
}

json::value ColumnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(st, i);
    case SQLITE_FLOAT: return sqlite3_column_double(st, i);
    case SQLITE_NULL: return nullptr;
    default: return json::value(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
  }
}

// The rows of one statement as documents; none when it cannot be prepared (as the
// service, which reads a missing table as an error and goes on).
std::vector<json::object> Rows(sqlite3* db, const BareStatement& s, const std::string& id) {
  std::vector<json::object> rows;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, s.sql, -1, &st, nullptr) != SQLITE_OK) return rows;
  for (size_t i = 0; i < s.params.size(); ++i) {
    const std::string& p = s.params[i] == "$id" ? id : s.params[i];
    sqlite3_bind_text(st, int(i + 1), p.data(), int(p.size()), SQLITE_TRANSIENT);
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    json::object row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) row[sqlite3_column_name(st, i)] = ColumnValue(st, i);
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows;
}

// The record as the service shows it: feature texts decoded, the model and the asset in
// place of their ids, the focus mark.
std::string BareGet(sqlite3* db, const std::string& id) {
  std::vector<std::vector<json::object>> results;
  for (const BareStatement& s : GetStatements()) results.push_back(Rows(db, s, id));
  if (results[24].empty()) return "{}";
  json::object doc = results[24].front();
  for (const char* feature : {"device", "warning"}) {
    if (json::value* v = doc.if_contains(feature); v && v->is_string() && !v->get_string().empty()) {
      *v = json::Parse(v->get_string());
    }
  }
  if (!results[1].empty()) doc["tableInfo"] = results[1].front();
  if (!results[25].empty()) doc["tableData"] = results[25].front();
  doc["focus"] = !results[26].empty() && results[26].front()["focus"] == json::value(1);
  return json::Marshal(doc);
}

// The shared bare server answering GET "/core/t/record/<id>" with BareGet; the database is
// closed after the server has stopped.
class BareRecordServer {
 public:
  explicit BareRecordServer(const std::string& path)
      : db_(Open(path), &sqlite3_close), server_([this](const std::string& target, const std::string&) {
          return bench_beast::Answer{BareGet(db_.get(), target.substr(target.rfind('/') + 1))};
        }) {}
  std::string Url(const std::string& path) const { return server_.Url(path); }

 private:
  static sqlite3* Open(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    return db;
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_;
  bench_beast::BareServer server_;
};

Chain& Shared() {
  static Chain chain("table-record-bench", 1);
  return chain;
}

bool Ready(benchmark::State& state) {
  if (std::getenv("CORE_TEST_REDIS")) return true;
  state.SkipWithError("CORE_TEST_REDIS is needed");
  return false;
}

BareRecordServer& Bare() {
  static BareRecordServer bare(db::SqliteProjectFile(Shared().dir + "/core.db", kProject));
  return bare;
}

std::string UserToken() { return Shared().tokens->GenerateToken({"project"}, kProject, "u1").GetAccessToken(); }

// A client of one server on one kept-alive connection, as the plain user or without a token.
bench_beast::Client RecordClient(const std::string& url, const std::string& token) {
  std::vector<std::string> headers = {std::string("x-request-project: ") + kProject};
  if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
  return bench_beast::Client("GET", url, std::move(headers));
}

// False, with the run marked failed, when the record is not answered.
bool GetRecord(benchmark::State& state, bench_beast::Client& client) {
  if (!client.Call(state)) return false;
  if (client.last().body.find("\"device\"") != std::string::npos) return true;
  state.SkipWithError(("GET answered without the record: " + client.last().body.substr(0, 200)).c_str());
  return false;
}

void BM_GetRecordThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  bench_beast::Client client = RecordClient(Shared().http->Url("/core/t/record/" + Shared().record_id), UserToken());
  for (auto _ : state) {
    if (!GetRecord(state, client)) return;
  }
  state.counters["statements"] = get_statements;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRecordThroughTheChain)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetRecordBareBeastSQLite(benchmark::State& state) {
  if (!Ready(state)) return;
  bench_beast::Client client = RecordClient(Bare().Url("/core/t/record/" + Shared().record_id), "");
  for (auto _ : state) {
    if (!GetRecord(state, client)) return;
  }
  state.counters["statements"] = double(GetStatements().size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRecordBareBeastSQLite)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The two servers in alternating rounds; each side's answer is checked once first.
void BM_GetRecordServiceOverBare(benchmark::State& state) {
  if (!Ready(state)) return;
  bench_beast::Client service = RecordClient(Shared().http->Url("/core/t/record/" + Shared().record_id), UserToken());
  bench_beast::Client bare = RecordClient(Bare().Url("/core/t/record/" + Shared().record_id), "");
  if (!GetRecord(state, service) || !GetRecord(state, bare)) return;
  bench_beast::Alternate(state, service, bare, 20, 100);
}
BENCHMARK(BM_GetRecordServiceOverBare)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The workbook route end to end: 100 sheets of 200 data points set "device.tags" of 100
// assets (each a record write and an import log entry).
void BM_WorkbookRoute(benchmark::State& state) {
  if (!Ready(state)) return;
  CURL* handle = curl_easy_init();
  for (auto _ : state) {
    const http_test::Reply r = Shared().Workbook(handle);
    if (r.status != 200 || r.body.find("\"successCount\":100") == std::string::npos) {
      curl_easy_cleanup(handle);
      return state.SkipWithError(("workbook answered " + std::to_string(r.status) + ": " + r.body.substr(0, 300)).c_str());
    }
  }
  curl_easy_cleanup(handle);
  state.counters["statements_per_sheet"] = statements_per_sheet;
  state.counters["sheets_per_s"] = benchmark::Counter(double(state.iterations() * kSheets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorkbookRoute)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The per-asset record logic over the chain's store, as the module builds it; with the
// import log or without.
table_record::logic::Deps LogicDeps(Chain& chain, bool with_log) {
  table_record::logic::Deps d;
  d.store = std::make_shared<table_record::store::TableRecord>(chain.client, chain.graph->Use<model::store::RecordLayouts>());
  d.models = chain.graph->Use<model::store::Reads>();
  d.search = std::make_shared<table_record::logic::PairSearch>(d.store, "root");
  d.root_user = "root";
  if (with_log) {
    d.log = chain.graph->Find<oplog::logic::Writer>();
    d.users = chain.graph->Find<user::store::Reads>();
  }
  return d;
}

table_record::logic::Caller RootCaller() {
  table_record::logic::Caller root;
  root.project = kProject;
  root.user_id = "root";
  return root;
}

// The documents the route hands to Create for one variant of the workbook, recorded from
// one run through a logic object over the same store.
const std::vector<json::object>& RecordedDocs(Chain& chain, int variant) {
  static std::vector<json::object> docs[2];
  if (!docs[variant].empty()) return docs[variant];
  Recording recording(LogicDeps(chain, false));
  const std::string path = chain.dir + "/points.xlsx";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(Book(variant).data(), 1, Book(variant).size(), f);
  std::fclose(f);
  table_record::logic::TableRecords::WorkbookInput in;
  in.model_id = "pump";
  in.prop = "device.tags";
  in.columns = kColumns;
  in.path = path;
  recording.UpdatePropExcel(ctx::Context(), RootCaller(), in);
  docs[variant] = std::move(recording.docs);
  return docs[variant];
}

// The documents given to the module's own logic (its record search for the pair lookup,
// its caches), as the route gives them; with the route's import log entry per sheet when
// asked (a user read, the writer's settings reads and the insert).
void CreatesInProcess(Chain& chain, const std::vector<json::object>& docs, bool with_log) {
  const table_record::logic::Caller root = RootCaller();
  const auto records = chain.graph->Use<table_record::logic::TableRecords>();
  auto log = chain.graph->Find<oplog::logic::Writer>();
  auto users = chain.graph->Find<user::store::Reads>();
  for (const json::object& doc : docs) {
    json::object copy = doc;
    records->Create(ctx::Context(), root, copy);
    if (!with_log) continue;
    const std::string asset(doc.at("tableData").as_string());
    const std::string name = users->Get(ctx::Context(), kProject, "root").Text("name");
    const json::value data = json::object{{"name", "数据点"}};
    const json::value old = json::object{{"name", "表记录:" + asset}};
    oplog::logic::Entry e;
    e.announce = oplog::logic::Entry::Announce::kNone;
    e.user_id = "root";
    e.message = e.type = "表记录导入";
    e.data = &data;
    e.old_data = &old;
    e.own_fields["diff"] = name + ": 表记录导入 " + asset + " 200条数据";
    e.relation = "tableData";
    e.related_id = asset;
    e.own_fields["ext"] = json::object{{"id", asset}};
    e.own_fields["extName"] = "pump";
    log->Write(ctx::Context(), kProject, e);
  }
}

// The same Create calls in process, the same workbook each time (after the first run the
// records do not change); /1 with the import log entries.
void BM_WorkbookCreatesInProcess(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared();
  const std::vector<json::object>& docs = RecordedDocs(chain, 0);
  if (docs.size() != size_t(kSheets)) return state.SkipWithError("the route did not hand over 100 documents");
  for (auto _ : state) CreatesInProcess(chain, docs, state.range(0) != 0);
  state.counters["sheets_per_s"] = benchmark::Counter(double(state.iterations() * kSheets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorkbookCreatesInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The process's CPU time so far, every thread (the served chain's included).
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The route and the same creates with their import log in alternating rounds, the two
// workbook variants taking turns so that every run changes all 100 records (each sheet a
// record commit and a log commit on both sides); wall and whole-process CPU per side.
void BM_WorkbookRouteOverCreates(benchmark::State& state) {
  if (!Ready(state)) return;
  constexpr int kRounds = 6;
  Chain& chain = Shared();
  const std::vector<json::object>* docs[2] = {&RecordedDocs(chain, 0), &RecordedDocs(chain, 1)};
  CURL* handle = curl_easy_init();
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    Clock::duration route_wall{}, creates_wall{};
    double route_cpu = 0, creates_cpu = 0;
    for (int r = 0; r < kRounds; ++r) {
      auto start = Clock::now();
      double cpu = ProcessCpuSeconds();
      const http_test::Reply reply = chain.Workbook(handle, 0);
      route_wall += Clock::now() - start;
      route_cpu += ProcessCpuSeconds() - cpu;
      if (reply.status != 200 || reply.body.find("\"successCount\":100") == std::string::npos) {
        curl_easy_cleanup(handle);
        return state.SkipWithError(("workbook answered " + std::to_string(reply.status)).c_str());
      }
      start = Clock::now();
      cpu = ProcessCpuSeconds();
      CreatesInProcess(chain, *docs[1], true);
      creates_wall += Clock::now() - start;
      creates_cpu += ProcessCpuSeconds() - cpu;
    }
    const double route_ms = std::chrono::duration<double, std::milli>(route_wall).count() / kRounds;
    const double creates_ms = std::chrono::duration<double, std::milli>(creates_wall).count() / kRounds;
    state.counters["route_ms"] = route_ms;
    state.counters["creates_ms"] = creates_ms;
    state.counters["route_over_creates"] = route_ms / creates_ms;
    state.counters["route_cpu_ms"] = route_cpu * 1000 / kRounds;
    state.counters["creates_cpu_ms"] = creates_cpu * 1000 / kRounds;
    state.counters["cpu_route_over_creates"] = route_cpu / creates_cpu;
  }
  curl_easy_cleanup(handle);
}
BENCHMARK(BM_WorkbookRouteOverCreates)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The route's input for the first workbook, written to a file of the chain's folder.
table_record::logic::TableRecords::WorkbookInput StagedBook(const Chain& chain, const std::string& name) {
  table_record::logic::TableRecords::WorkbookInput in;
  in.model_id = "pump";
  in.prop = "device.tags";
  in.columns = kColumns;
  in.path = chain.dir + "/" + name;
  std::FILE* f = std::fopen(in.path.c_str(), "wb");
  std::fwrite(Book().data(), 1, Book().size(), f);
  std::fclose(f);
  return in;
}

// What the route adds to the writes: reading and converting the staged workbook, and each
// sheet's asset and pair reads, with Create left out (and no import log).
void BM_WorkbookReadAndConvert(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared();
  Recording reading(LogicDeps(chain, false));
  reading.writes = false;
  const table_record::logic::TableRecords::WorkbookInput in = StagedBook(chain, "points-read.xlsx");
  for (auto _ : state) benchmark::DoNotOptimize(reading.UpdatePropExcel(ctx::Context(), RootCaller(), in));
  state.counters["sheets_per_s"] = benchmark::Counter(double(state.iterations() * kSheets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorkbookReadAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The route's logic in process on the staged workbook, with the import log: the module's
// own logic object, the route without the HTTP exchange and the staging of the upload.
void BM_WorkbookLogicInProcess(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared();
  const table_record::logic::TableRecords& records = *chain.graph->Use<table_record::logic::TableRecords>();
  const table_record::logic::Caller root = RootCaller();
  const table_record::logic::TableRecords::WorkbookInput in = StagedBook(chain, "points-logic.xlsx");
  for (auto _ : state) benchmark::DoNotOptimize(records.UpdatePropExcel(ctx::Context(), root, in));
  state.counters["sheets_per_s"] = benchmark::Counter(double(state.iterations() * kSheets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorkbookLogicInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace

int main(int argc, char** argv) {
  setenv("CORE_SOURCE_DIR", CORE_SOURCE_DIR, 0);
  app::TuneAllocator();  // as the service's main does
  if (std::getenv("CORE_TEST_REDIS")) PrintStatements();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
