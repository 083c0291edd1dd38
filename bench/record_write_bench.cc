// The record writes through the whole chain (the routes under "/core/t/:table/d" on
// loopback HTTP, the service's own modules, real Redis and mosquitto, no flows configured)
// beside the same statements on the bare engine API, on SQLite (argument 0, sqlite3) and
// PostgreSQL (argument 1, libpq): one create (the record row, its parent link and focus row
// in one transaction, then the per-asset row and the log row), one update (UPDATE and the
// log INSERT), one replace and one delete, and batches of 1,000 records created, updated
// (record by record) and deleted; and a create with a unique field and a serial number
// beside the same create without them (`BM_CreateNumbered…`, `BM_CreatePlain…`, both
// through the chain). At start it prints the statements each chain write sends (counted
// from the SQL log of a second service; CORE_BENCH_SHOW_SQL=1 prints them). Needs Redis
// and mosquitto (CORE_TEST_REDIS, CORE_TEST_MQTT); the PostgreSQL runs need
// CORE_TEST_POSTGRES; with CORE_TEST_MYSQL the MariaDB statements are counted too.
//
// Durability is the same on both sides. SQLite: each connection of the service runs
// "PRAGMA busy_timeout = 10000" and "PRAGMA journal_mode = WAL" and keeps the library's
// default sync level (FULL in WAL mode for Debian's build: the WAL is synced at every
// commit); the bare connection runs the same two statements and keeps the same default,
// and prints both settings at start. Both files lie in the temporary folder, so on both
// sides a write pays one disk sync per commit (three per create): the bare SQLite figures
// follow that disk's sync time, shared with every other user of the machine.
// PostgreSQL: one server for both sides (the test servers run it with fsync off).
//
// The bare side's tables are those of the service's writes, the log table made by the
// service's own SQL client: the same INSERTs into the same indexes.
//
// The floor the statements set: each single write once more on the bare API with the reads
// the chain sends around it (`BM_*BareWithTheChainsReads`: the model, the stored record,
// the write's own checks, the log settings, the acting user), and the least a call of the
// chain costs (`BM_UnknownRouteThroughTheChain`). Their sum over the bare write is the ratio
// no chain sending those statements can go below; the chain over that sum is its own work.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/loopback_client.h"
#include "core/app/allocator.h"
#include "core/app/config.h"
#include "core/app/served_test_support.h"
#include "core/model/reads.h"
#include "lib/context/context.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/db/settings.h"
#include "lib/db/sqlite_files.h"
#include "lib/entity/kinds.h"
#include "lib/entity/schema.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/mq/factory.h"
#include "lib/mq/settings.h"
#include "lib/redis/factory.h"
#include "lib/redis/settings.h"

namespace {

constexpr const char* kProject = "bench";
constexpr int kBatch = 1000;
constexpr const char* kModel = R"({"id":"pumps","title":"Pumps","function":["device"],"schema":{"properties":{
    "name":{"type":"string"},"level":{"type":"number"},"site":{"type":"object","relate":{"id":"sites"}}}}})";
// A create with one unique field and one serial number beside the same create without
// them: "tanks" holds a unique "code" (its index on the record table) and a serial "no"
// (its counter row), "vats" the same fields as plain texts, its "no" sent in the body.
constexpr const char* kNumberedModel = R"({"id":"tanks","title":"Tanks","schema":{"properties":{
    "name":{"type":"string"},"level":{"type":"number"},"code":{"type":"string","unique":true,"title":"Code"},
    "no":{"type":"string","config":"编号","serialRules":[{"type":"text","text":"T-"},
          {"type":"num","num":{"orderType":"linear","bitNum":7,"startNum":1,"stepNum":1}}]}}}})";
constexpr const char* kPlainModel = R"({"id":"vats","title":"Vats","schema":{"properties":{
    "name":{"type":"string"},"level":{"type":"number"},"code":{"type":"string"},"no":{"type":"string"}}}})";
// The batch model: no device name rule, so 1,000 records need no unique names.
constexpr const char* kBatchModel = R"({"id":"lots","title":"Lots","schema":{"properties":{
    "name":{"type":"string"},"level":{"type":"number"},"site":{"type":"object","relate":{"id":"sites"}}}}})";

const std::set<std::string> kModules = {"路由", "变更通知", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储",
                                        "角色存储", "用户存储", "记录读取", "用户", "角色", "数据权限", "模型",
                                        "数据查询", "数据写入", "数据接口"};

// The engine of a run: the benchmark's argument.
// MariaDB only has its statements counted at start.
enum Engine : int { kSQLite = 0, kPostgres = 1, kMariaDB = 2 };

std::string Number(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%07d", i);
  return text;
}

// A folder of this run's own: a second run at the same time shares no file with this one.
const std::string& RunFolder() {
  static const std::string dir = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "record-write-bench.XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("record-write-bench: no temporary folder");
    return folder;
  }();
  return dir;
}

struct Chain {
  std::string dir;
  std::shared_ptr<db::Client> client;
  std::unique_ptr<app::testing::ServedModules> served;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<bench_chain::LoopbackClient> caller;  // the client side of the calls

  // `pool`: the service's connections (its configuration holds 16).
  Chain(const std::string& name, int64_t log_level, Engine engine, int64_t pool = 4) {
    dir = RunFolder() + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    if (engine == kPostgres) {
      s.db_type = "postgres";
      s.postgres = db::testing::PostgresSettings(std::getenv("CORE_TEST_POSTGRES"));
    } else if (engine == kMariaDB) {
      s.db_type = "mysql";
      s.mysql = db::testing::MySQLSettings(std::getenv("CORE_TEST_MYSQL"));
    } else {
      s.db_type = "sqlite3";
      s.sqlite3.path = dir + "/core.db";
    }
    s.max_open_conns = pool;
    s.max_idle_conns = 4;
    s.log_level = log_level;
    client = db::NewClient(s);
    if (engine != kSQLite) client->DropDB(kProject);  // what an earlier run left
    client->CreateDB(kProject);
    settings::Redis r;
    r.addrs = {std::getenv("CORE_TEST_REDIS")};
    settings::MQ m;
    m.mq_type = "MQTT";
    const std::string mqtt = std::getenv("CORE_TEST_MQTT");
    m.mqtt.host = mqtt.substr(0, mqtt.rfind(':'));
    m.mqtt.port = std::stoi(mqtt.substr(mqtt.rfind(':') + 1));
    m.mqtt.client_id_prefix = "record-bench";
    // The change notices' subscription goes to the same Redis, as the service's does.
    const auto notices_at = [&](app::config::Config& c) { c.app.redis.addrs = r.addrs; };
    served = std::make_unique<app::testing::ServedModules>(client, redisdb::NewClient(r), mq::NewMQ(m), kModules, "root",
                                                           notices_at);
    const ctx::Context c;
    std::vector<db::Record> root = {{entity::UserSchema().ToEntity(json::object{{"id", "root"}, {"name", "root"}}),
                                     &entity::UserSchema().Table()}};
    client->Save(c, kProject, entity::UserSchema().TableName(), &root);
    // A project of the service has its settings table: the log writer reads it at every
    // entry (without it each read fails and is logged as an error).
    client->UpdateTable(c, kProject, entity::SettingSchemaNoStruct().TableName(), entity::SettingSchemaNoStruct().Table());
    for (const char* text : {kModel, kBatchModel, kNumberedModel, kPlainModel}) {
      const json::object def = json::Parse(text).as_object();
      std::vector<db::Record> row = {{entity::TableSchema().ToEntity(def), &entity::TableSchema().Table()}};
      client->Save(c, kProject, "table", &row);
      served->graph->Use<model::store::RecordLayouts>()->WidenRecordTable(kProject, std::string(def.at("id").as_string()), def);
    }
    headers = {{"x-request-project", kProject},
               {"Content-Type", "application/json"},
               {"Authorization", "Bearer " + served->TokenOf(kProject, "root")}};
    caller = std::make_unique<bench_chain::LoopbackClient>(served->http->port());
  }
  ~Chain() {
    caller.reset();
    served.reset();
    client->Close();
    std::filesystem::remove_all(dir);
  }

  // The answer's status; its body when it is not 200.
  std::string Call(const std::string& method, const std::string& path, const std::string& body) {
    return caller->Send(method, path, headers, body).Failure();
  }
  std::string Create(int i) {
    return Call("POST", "/core/t/pumps/d", R"({"id":"p)" + Number(i) + R"(","name":"n)" + Number(i) +
                                                R"(","level":1,"site":"s1"})");
  }
  // A record of "tanks" (numbered) or of "vats" (plain, its number sent).
  std::string CreateTank(int i, bool numbered) {
    const std::string fields = R"("name":"n","level":1,"code":"c)" + Number(i) + '"';
    if (numbered) return Call("POST", "/core/t/tanks/d", "{" + fields + "}");
    return Call("POST", "/core/t/vats/d", "{" + fields + R"(,"no":"T-)" + Number(i) + R"("})");
  }
  std::string Batch(int from, int n) { return Many("lots", from, n); }
  // A batch of device records ("pumps": each a per-asset row, a parent link and a focus
  // mark), each named apart as the device name rule asks.
  std::string DeviceBatch(int from, int n) { return Many("pumps", from, n); }
  std::string Many(const std::string& model, int from, int n) {
    const bool device = model == "pumps";
    std::string body = "[";
    for (int i = from; i < from + n; ++i) {
      const std::string id = (device ? "q" : "l") + Number(i);
      body += (i > from ? "," : "") + std::string(R"({"id":")") + id + R"(","name":")" + (device ? "n" + id : "n") +
              R"(","level":1,"site":"s1"})";
    }
    return Call("POST", "/core/t/" + model + "/d/many", body + "]");
  }
};

// One connection of the bare engine API: statements with "?" for their text parameters.
class BareEngine {
 public:
  virtual ~BareEngine() = default;
  virtual void Exec(const std::string& sql) = 0;
  virtual void Run(const std::string& sql, const std::vector<std::string>& params) = 0;
  // Reads every column of every row, each as text.
  virtual void Read(const std::string& sql, const std::vector<std::string>& params) = 0;
  // The column type of an id the engine numbers itself.
  virtual const char* SerialKey() const = 0;
  // Whether the chain commits a single write, its rows and its log row at once here.
  virtual bool CommitsOnce() const = 0;
  // The same database for the service's SQL client, and the project its tables go to.
  virtual settings::Gorm ClientSettings() const = 0;
  virtual std::string Project() const = 0;
};

class SqliteBare : public BareEngine {
 public:
  // `fresh`: a file of its own, made anew (and removed at the end); else another connection
  // to the last fresh one.
  explicit SqliteBare(bool fresh = true) : fresh_(fresh) {
    static int files = 0;
    if (fresh_) ++files;
    configured_ = RunFolder() + "/bare-" + std::to_string(files) + ".db";
    path_ = db::SqliteProjectFile(configured_, kProject);
    if (fresh_) std::filesystem::remove(path_);
    sqlite3_open(path_.c_str(), &db_);
    // What the service's SQLite connections run when they open.
    Exec("PRAGMA busy_timeout = 10000");
    Exec("PRAGMA journal_mode = WAL");
    std::fprintf(stderr, "bare sqlite3: journal_mode %s, synchronous %s\n", Pragma("journal_mode").c_str(),
                 Pragma("synchronous").c_str());
  }
  ~SqliteBare() override {
    sqlite3_close(db_);
    if (fresh_) std::filesystem::remove(path_);
  }
  void Exec(const std::string& sql) override { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  // The statement's first value as a number.
  int64_t Count(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }
  void Run(const std::string& sql, const std::vector<std::string>& params) override {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    int i = 0;
    for (const auto& p : params) sqlite3_bind_text(st, ++i, p.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  // A read that fails would make its benchmark look cheaper than the chain: it throws.
  void Read(const std::string& sql, const std::vector<std::string>& params) override {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    int i = 0;
    for (const auto& p : params) sqlite3_bind_text(st, ++i, p.c_str(), -1, SQLITE_TRANSIENT);
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int col = 0; col < columns; ++col) benchmark::DoNotOptimize(sqlite3_column_text(st, col));
    }
    sqlite3_finalize(st);
  }
  const char* SerialKey() const override { return "INTEGER PRIMARY KEY"; }
  bool CommitsOnce() const override { return true; }
  settings::Gorm ClientSettings() const override {
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = configured_;
    return s;
  }
  std::string Project() const override { return kProject; }

 private:
  std::string Pragma(const std::string& name) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, ("PRAGMA " + name).c_str(), -1, &st, nullptr);
    std::string value = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "?";
    sqlite3_finalize(st);
    return value;
  }

  std::string configured_;
  // The file the client keeps the project's tables in.
  std::string path_;
  sqlite3* db_ = nullptr;
  bool fresh_;
};

// Each bare run in a fresh schema of its own.
class PostgresBare : public BareEngine {
 public:
  PostgresBare() : conn_(PQconnectdb(std::getenv("CORE_TEST_POSTGRES"))) {
    static int runs = 0;
    schema_ = "record_write_bare_" + std::to_string(++runs);
    Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    Exec("CREATE SCHEMA " + schema_);
    Exec("SET search_path TO " + schema_);
  }
  ~PostgresBare() override { PQfinish(conn_); }
  void Exec(const std::string& sql) override { Checked(PQexec(conn_, sql.c_str())); }
  // As on SQLite, a refused row (the update benchmarks' seed row the second time) is no
  // failure of the run.
  void Run(const std::string& sql, const std::vector<std::string>& params) override { PQclear(Params(sql, params)); }
  void Read(const std::string& sql, const std::vector<std::string>& params) override {
    PGresult* r = Params(sql, params);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      PQclear(r);
      throw std::runtime_error(PQerrorMessage(conn_));
    }
    for (int i = 0; i < PQntuples(r); ++i) {
      for (int col = 0; col < PQnfields(r); ++col) benchmark::DoNotOptimize(PQgetvalue(r, i, col));
    }
    PQclear(r);
  }
  const char* SerialKey() const override { return "BIGSERIAL PRIMARY KEY"; }
  bool CommitsOnce() const override { return false; }
  settings::Gorm ClientSettings() const override {
    settings::Gorm s;
    s.db_type = "postgres";
    s.postgres = db::testing::PostgresSettings(std::getenv("CORE_TEST_POSTGRES"));
    return s;
  }
  std::string Project() const override { return schema_; }

 private:
  PGresult* Params(const std::string& sql, const std::vector<std::string>& params) {
    std::string numbered;
    int n = 0;
    for (char ch : sql) numbered += ch == '?' ? "$" + std::to_string(++n) : std::string(1, ch);
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    return PQexecParams(conn_, numbered.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0);
  }
  void Checked(PGresult* r) {
    const ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  PGconn* conn_;
  std::string schema_;
};

// The tables of the chain's writes, as plain tables of the engine.
struct Bare {
  std::unique_ptr<BareEngine> engine;
  // Another connection to tables made before.
  explicit Bare(std::unique_ptr<BareEngine> connection) : engine(std::move(connection)) {}
  explicit Bare(Engine kind) {
    if (kind == kPostgres) {
      engine = std::make_unique<PostgresBare>();
    } else {
      engine = std::make_unique<SqliteBare>();
    }
    for (const char* t : {"pumps", "lots"}) {
      Exec(std::string("CREATE TABLE ") + t + " (id TEXT PRIMARY KEY, name TEXT, level REAL, site TEXT, creator TEXT, "
                                               "createTime TEXT, connectTime TEXT, createTime_default TEXT)");
    }
    Exec(std::string("CREATE TABLE table_record_schema (id ") + engine->SerialKey() +
         ", tableId TEXT, tableDataId TEXT, tableParentId "
         "TEXT, tableDataParentId TEXT, UNIQUE(tableId, tableDataId, tableParentId, tableDataParentId))");
    Exec(std::string("CREATE TABLE table_data_focus (id ") + engine->SerialKey() +
         ", tableId TEXT, tableDataId TEXT, userId TEXT, focus INTEGER, UNIQUE(tableId, tableDataId, userId))");
    Exec("CREATE TABLE table_record (id TEXT PRIMARY KEY, name TEXT, tableInfo TEXT, tableData TEXT)");
    // The log row is the same INSERT into the same table as the service's: the table made
    // by the service's SQL client as it makes "log" (its indexes beside the key), so that
    // both sides pay the same index writes for it.
    const auto client = db::NewClient(engine->ClientSettings());
    const ctx::Context c;
    client->CreateTable(c, engine->Project(), "log", entity::LogSchema().Table());
    // The rows a single write of the chain reads beside its writes, stored as the chain
    // stores them: the model, the settings (no row, as in the chain's project) and the
    // acting user.
    client->CreateTable(c, engine->Project(), "table", entity::TableSchema().Table());
    client->CreateTable(c, engine->Project(), entity::UserSchema().TableName(), entity::UserSchema().Table());
    std::vector<db::Record> model = {
        {entity::TableSchema().ToEntity(json::Parse(kModel).as_object()), &entity::TableSchema().Table()}};
    client->Save(c, engine->Project(), "table", &model);
    client->UpdateTable(c, engine->Project(), entity::SettingSchemaNoStruct().TableName(),
                        entity::SettingSchemaNoStruct().Table());
    std::vector<db::Record> root = {{entity::UserSchema().ToEntity(json::object{{"id", "root"}, {"name", "root"}}),
                                     &entity::UserSchema().Table()}};
    client->Save(c, engine->Project(), entity::UserSchema().TableName(), &root);
    client->Close();
  }
  void Exec(const std::string& sql) { engine->Exec(sql); }
  void Run(const std::string& sql, const std::vector<std::string>& params) { engine->Run(sql, params); }
  // A single write as the chain commits it: on SQLite its statements and its log row in one
  // transaction, so one sync; on a server engine the write's statements in a transaction of
  // their own, then `after` (its log row) on its own.
  void Write(const std::function<void()>& statements, const std::function<void()>& after) {
    Exec(engine->CommitsOnce() ? "BEGIN IMMEDIATE" : "BEGIN");
    statements();
    if (!engine->CommitsOnce()) Exec("COMMIT");
    after();
    if (engine->CommitsOnce()) Exec("COMMIT");
  }
  void Record(const char* table, const std::string& id, bool device) {
    Run(std::string("INSERT INTO ") + table +
            " (id,name,level,site,creator,createTime,createTime_default) VALUES (?,?,1,'s1','root',?,?)",
        {id, "n" + id, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"});
    Run("INSERT INTO table_record_schema (tableId,tableDataId,tableParentId,tableDataParentId) VALUES (?,?,'sites','s1')",
        {table, id});
    if (device) Run("INSERT INTO table_data_focus (tableId,tableDataId,userId,focus) VALUES (?,?,'root',0)", {table, id});
  }
  void Asset(const char* table, const std::string& id) {
    Run("INSERT INTO table_record (id,name,tableInfo,tableData) VALUES (?,?,?,?)", {"a" + id, "n", table, id});
  }
  // The single writes' own statements on a record of "pumps".
  void Update(const std::string& id, int level) {
    Run("UPDATE pumps SET level = ? WHERE id = ?", {std::to_string(level), id});
  }
  void Replace(const std::string& id, int level) {
    Run("UPDATE pumps SET name = 'n2', level = ?, site = 's1', creator = 'root' WHERE id = ?",
        {std::to_string(level), id});
  }
  void Delete(const std::string& id) {
    Run("DELETE FROM pumps WHERE id = ?", {id});
    Run("DELETE FROM table_record_schema WHERE tableDataId = ? AND tableId = 'pumps'", {id});
    Run("DELETE FROM table_record WHERE tableData = ? AND tableInfo = 'pumps'", {id});
    Run("DELETE FROM table_data_focus WHERE userId = 'root' AND tableId = 'pumps' AND tableDataId = ?", {id});
  }
  // The entry of a write of record `id` as the service stores it: every relation column
  // the entry leaves unnamed holds empty text, the record's model and id name theirs.
  void Log(const std::string& id) {
    Run(R"(INSERT INTO log ("id","remoteAddr","time","message","data","oldData","user","userops","flow","role","ext",)"
        R"("confirmUser","warning","dashboard","table","event","eventHandler","report","systemVariable","tableData",)"
        R"("extName","type","needPermission","dataTmpName","objTmpName") VALUES (?,'127.0.0.1',?,'表记录增加',?,'{}',)"
        R"('root','','','',?,'','','','pumps','','','','',?,'pumps','表记录增加','pumps.view','n','n'))",
        {"g" + id, "2026-01-01T00:00:00Z", R"({"id":")" + id + R"(","name":"n","level":1,"site":"s1"})",
         R"({"id":")" + id + R"("})", id});
  }
};

// One bare set of tables per benchmark and engine, made on first use.
Bare& BareOf(std::unique_ptr<Bare> (&slots)[2], const benchmark::State& state) {
  auto& slot = slots[state.range(0)];
  if (!slot) slot = std::make_unique<Bare>(static_cast<Engine>(state.range(0)));
  return *slot;
}

// The statements one call of `fn` sends, from the SQL log of a service logging them all.
int Statements(Chain& chain, const std::function<void()>& fn) {
  auto writer = std::make_shared<logger::MemoryWriter>();
  const logger::Logger before = logger::Default();
  logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
  fn();
  logger::SetDefault(before);
  int n = 0;
  const bool show = std::getenv("CORE_BENCH_SHOW_SQL") != nullptr;  // the statements themselves, to stderr
  for (const auto& line : writer->Lines()) {
    if (show) std::fprintf(stderr, "  %s\n", line.c_str());
    for (const char* verb : {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "PRAGMA"}) {
      if (line.find(verb) != std::string::npos) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// The entries the log's relation indexes hold beside all entries so far. Those indexes
// leave out the entries whose relation holds no value (null or empty text) where the engine
// can; an entry names one record at most, so each index that holds every entry costs every
// log INSERT one more index page to write.
void PrintRelationIndexRows(Chain& chain) {
  const ctx::Context c;
  const auto& kind = entity::LogSchema();
  const int64_t all = chain.client->Count(c, kProject, kind.TableName(), {});
  int64_t held = 0;
  int indexes = 0;
  for (const auto& f : kind.fields()) {
    if (!f.index_skips_empty) continue;
    db::QueryOption q;
    q.filter = json::object{{f.column.name, json::object{{"$ne", ""}}}};
    held += chain.client->Count(c, kProject, kind.TableName(), q);
    ++indexes;
  }
  std::fprintf(stderr, "log relation indexes: %d, entries %lld, with a value in them %lld (at most %lld if each names one)\n",
               indexes, static_cast<long long>(all), static_cast<long long>(held), static_cast<long long>(all));
}

void PrintStatements(Engine engine) {
  static const char* const kNames[] = {"sqlite", "postgres", "mariadb"};
  Chain chain(std::string("record-write-bench-count-") + kNames[engine], 4, engine);
  chain.Create(0);  // warms the layouts and the link tables
  chain.Batch(0, 1);
  std::fprintf(stderr, "statements (%s): create %d, ", kNames[engine], Statements(chain, [&] { chain.Create(1); }));
  chain.CreateTank(0, true);
  chain.CreateTank(0, false);
  std::fprintf(stderr, "numbered create %d, ", Statements(chain, [&] { chain.CreateTank(1, true); }));
  std::fprintf(stderr, "plain create %d, ", Statements(chain, [&] { chain.CreateTank(1, false); }));
  std::fprintf(stderr, "update %d, ", Statements(chain, [&] {
                 chain.Call("PATCH", "/core/t/pumps/d/p" + Number(1), R"({"level":2})");
               }));
  std::fprintf(stderr, "replace %d, ", Statements(chain, [&] {
                 chain.Call("PUT", "/core/t/pumps/d/p" + Number(1), R"({"name":"n1","level":3})");
               }));
  std::fprintf(stderr, "delete %d, ", Statements(chain, [&] { chain.Call("DELETE", "/core/t/pumps/d/p" + Number(1), ""); }));
  std::fprintf(stderr, "batch create of 10 %d, ", Statements(chain, [&] { chain.Batch(10, 10); }));
  chain.DeviceBatch(0, 1);
  std::fprintf(stderr, "device batch create of 10 %d, ", Statements(chain, [&] { chain.DeviceBatch(10, 10); }));
  std::fprintf(stderr, "batch delete of 11 %d\n",
               Statements(chain, [&] { chain.Call("DELETE", "/core/t/lots/d/many", ""); }));
  PrintRelationIndexRows(chain);
}

// One chain per engine, shared by the chain benchmarks.
Chain& Shared(const benchmark::State& state) {
  static std::unique_ptr<Chain> chains[2];
  auto& chain = chains[state.range(0)];
  if (!chain) {
    const Engine engine = static_cast<Engine>(state.range(0));
    chain = std::make_unique<Chain>(engine == kPostgres ? "record-write-bench-pg" : "record-write-bench", 1, engine);
  }
  return *chain;
}

bool EngineReady(benchmark::State& state) {
  if (state.range(0) != kPostgres || std::getenv("CORE_TEST_POSTGRES")) return true;
  state.SkipWithError("CORE_TEST_POSTGRES is needed");
  return false;
}

bool Ready(benchmark::State& state) {
  if (!EngineReady(state)) return false;
  if (std::getenv("CORE_TEST_REDIS") && std::getenv("CORE_TEST_MQTT")) return true;
  state.SkipWithError("CORE_TEST_REDIS and CORE_TEST_MQTT are needed");
  return false;
}

// One single write as the chain sends it, on the bare engine API: the model and the stored
// record read, the write's own checks (`checks`), the log settings read, the write and the
// log INSERT (on SQLite in one transaction, as the chain commits them; on a server engine
// each on its own, a write of several statements in a transaction of its own), then the
// acting user read for the log message. What the chain costs beyond this is its own work;
// what this costs beyond the bare write is the reads.
void WriteWithTheChainsReads(benchmark::State& state, Bare& bare, const std::string& id,
                             const std::function<void()>& checks, const std::function<void()>& write,
                             bool several = false) {
  BareEngine& engine = *bare.engine;
  const bool one_commit = state.range(0) == kSQLite;
  const auto settings = [&] { engine.Read(R"(SELECT "log","logSaveRule" FROM "setting")", {}); };
  engine.Read(R"(SELECT "schema","function","dataSource","permission","id","title" FROM "table" WHERE "id" = ?)",
              {"pumps"});
  engine.Read("SELECT * FROM pumps WHERE id = ? LIMIT 1", {id});
  checks();
  if (one_commit) {
    settings();
    bare.Exec("BEGIN IMMEDIATE");
  }
  if (several && !one_commit) bare.Exec("BEGIN");
  write();
  if (several && !one_commit) bare.Exec("COMMIT");
  if (!one_commit) settings();
  static int entries = 0;
  bare.Log(id + "-" + std::to_string(++entries));
  if (one_commit) bare.Exec("COMMIT");
  engine.Read(R"(SELECT * FROM "user" WHERE "id" = ?)", {"root"});
}

// The least a call of the chain costs: a route no module serves, answered 404 after the
// same token check and frame as the writes, without a statement.
void BM_UnknownRouteThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared(state);
  for (auto _ : state) {
    const auto reply = chain.caller->Send("GET", "/core/t/pumps/nothing/here", chain.headers, "");
    if (reply.status != 404) return state.SkipWithError(reply.Failure().c_str());
  }
}
BENCHMARK(BM_UnknownRouteThroughTheChain)->Arg(kSQLite)->Unit(benchmark::kMicrosecond);

void BM_CreateThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  static int next = 1000000;
  for (auto _ : state) {
    if (std::string e = Shared(state).Create(next++); !e.empty()) return state.SkipWithError(e.c_str());
  }
}
// A fixed count: the later writes scan tables these creates fill (the name check, the
// focus and per-asset rows), so their figures would follow how fast the creates ran.
BENCHMARK(BM_CreateThroughTheChain)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// The numbered create and its plain twin, to be run with --benchmark_enable_random_interleaving
// and repetitions, so that each figure sees the same load.
template <bool kNumbered>
void CreateTank(benchmark::State& state) {
  if (!Ready(state)) return;
  static int next[2] = {0, 0};
  for (auto _ : state) {
    if (std::string e = Shared(state).CreateTank(next[state.range(0)]++, kNumbered); !e.empty()) {
      return state.SkipWithError(e.c_str());
    }
  }
}
void BM_CreateNumberedThroughTheChain(benchmark::State& state) { CreateTank<true>(state); }
BENCHMARK(BM_CreateNumberedThroughTheChain)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond)->Iterations(1000);
void BM_CreatePlainThroughTheChain(benchmark::State& state) { CreateTank<false>(state); }
BENCHMARK(BM_CreatePlainThroughTheChain)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_CreateBare(benchmark::State& state) {
  if (!EngineReady(state)) return;
  static std::unique_ptr<Bare> slots[2];
  Bare& bare = BareOf(slots, state);
  static int next = 0;
  for (auto _ : state) {
    const std::string id = "p" + Number(next++);
    bare.Write([&] { bare.Record("pumps", id, true); }, [&] {
      bare.Asset("pumps", id);
      bare.Log(id);
    });
  }
}
BENCHMARK(BM_CreateBare)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_UpdateThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared(state);
  chain.Create(1);
  int level = 0;
  for (auto _ : state) {
    const std::string e =
        chain.Call("PATCH", "/core/t/pumps/d/p" + Number(1), R"({"level":)" + std::to_string(++level) + "}");
    if (!e.empty()) return state.SkipWithError(e.c_str());
  }
}
BENCHMARK(BM_UpdateThroughTheChain)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond);

// The bare update alone, or with the reads the chain sends around it.
template <bool kWithTheChainsReads>
void UpdateBare(benchmark::State& state) {
  if (!EngineReady(state)) return;
  static std::unique_ptr<Bare> slots[2];
  Bare& bare = BareOf(slots, state);
  bare.Record("pumps", "p1", true);
  int level = 0;
  for (auto _ : state) {
    if constexpr (kWithTheChainsReads) {
      WriteWithTheChainsReads(state, bare, "p1", [] {}, [&] { bare.Update("p1", ++level); });
    } else {
      bare.Write([&] { bare.Update("p1", ++level); }, [&] { bare.Log("p1-" + std::to_string(level)); });
    }
  }
}
void BM_UpdateBare(benchmark::State& state) { UpdateBare<false>(state); }
BENCHMARK(BM_UpdateBare)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond);
void BM_UpdateBareWithTheChainsReads(benchmark::State& state) { UpdateBare<true>(state); }
BENCHMARK(BM_UpdateBareWithTheChainsReads)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond);


void BM_ReplaceThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared(state);
  chain.Create(2);
  int level = 0;
  for (auto _ : state) {
    const std::string e = chain.Call("PUT", "/core/t/pumps/d/p" + Number(2),
                                     R"({"name":"n2","site":"s1","level":)" + std::to_string(++level) + "}");
    if (!e.empty()) return state.SkipWithError(e.c_str());
  }
}
BENCHMARK(BM_ReplaceThroughTheChain)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond);

// The bare replace (the record and its parent link in one transaction, then the log row)
// or, with the reads the chain sends around it, the record as the chain writes it after
// its own check, the device model's unique name.
template <bool kWithTheChainsReads>
void ReplaceBare(benchmark::State& state) {
  if (!EngineReady(state)) return;
  static std::unique_ptr<Bare> slots[2];
  Bare& bare = BareOf(slots, state);
  bare.Record("pumps", "p2", true);
  int level = 0;
  for (auto _ : state) {
    if constexpr (kWithTheChainsReads) {
      const auto unique_name = [&] {
        bare.engine->Read("SELECT count(*) FROM pumps WHERE id != ? AND name = ?", {"p2", "n2"});
      };
      WriteWithTheChainsReads(state, bare, "p2", unique_name, [&] { bare.Replace("p2", ++level); });
    } else {
      const auto statements = [&] {
        bare.Replace("p2", ++level);
        bare.Run("DELETE FROM table_record_schema WHERE tableDataId = ? AND tableId = 'pumps'", {"p2"});
        bare.Run("INSERT INTO table_record_schema (tableId,tableDataId,tableParentId,tableDataParentId) VALUES "
                 "('pumps',?,'sites','s1')",
                 {"p2"});
      };
      bare.Write(statements, [&] { bare.Log("p2-" + std::to_string(level)); });
    }
  }
}
void BM_ReplaceBare(benchmark::State& state) { ReplaceBare<false>(state); }
BENCHMARK(BM_ReplaceBare)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond);
void BM_ReplaceBareWithTheChainsReads(benchmark::State& state) { ReplaceBare<true>(state); }
BENCHMARK(BM_ReplaceBareWithTheChainsReads)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond);

void BM_DeleteThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared(state);
  static int next = 2000000;
  for (auto _ : state) {
    state.PauseTiming();
    const int i = next++;
    chain.Create(i);
    state.ResumeTiming();
    if (std::string e = chain.Call("DELETE", "/core/t/pumps/d/p" + Number(i), ""); !e.empty()) {
      return state.SkipWithError(e.c_str());
    }
  }
}
BENCHMARK(BM_DeleteThroughTheChain)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The bare delete (the record, its link, per-asset and focus rows in one transaction, then
// the log row) or the same with the reads the chain sends around it, its own being the
// caller, the models that hold per-asset rows, the record's focus and per-asset rows and
// the titles of the models they name.
template <bool kWithTheChainsReads>
void DeleteBare(benchmark::State& state) {
  if (!EngineReady(state)) return;
  static std::unique_ptr<Bare> slots[2];
  Bare& bare = BareOf(slots, state);
  BareEngine& engine = *bare.engine;
  static int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "p" + Number(next++);
    bare.Record("pumps", id, true);
    bare.Asset("pumps", id);
    state.ResumeTiming();
    if constexpr (kWithTheChainsReads) {
      const auto own_reads = [&] {
        engine.Read(R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {"root"});
        engine.Read(R"(SELECT "schema","id","title" FROM "table" WHERE "function" like ?)", {"%device%"});
        engine.Read("SELECT * FROM table_data_focus WHERE userId = ? AND tableId = ? AND tableDataId in (?)",
                    {"root", "pumps", id});
        engine.Read("SELECT id,name,tableData,tableInfo FROM table_record WHERE tableInfo = ? AND tableData in (?)",
                    {"pumps", id});
        engine.Read(R"(SELECT "id","title" FROM "table" WHERE "id" in (?))", {"pumps"});
      };
      WriteWithTheChainsReads(state, bare, id, own_reads, [&] { bare.Delete(id); }, true);
    } else {
      bare.Write([&] { bare.Delete(id); }, [&] { bare.Log(id); });
    }
  }
}
void BM_DeleteBare(benchmark::State& state) { DeleteBare<false>(state); }
BENCHMARK(BM_DeleteBare)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond)->Iterations(200);
void BM_DeleteBareWithTheChainsReads(benchmark::State& state) { DeleteBare<true>(state); }
BENCHMARK(BM_DeleteBareWithTheChainsReads)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_BatchCreateThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  static int next = 0;
  for (auto _ : state) {
    if (std::string e = Shared(state).Batch(next, kBatch); !e.empty()) return state.SkipWithError(e.c_str());
    next += kBatch;
  }
}
BENCHMARK(BM_BatchCreateThroughTheChain)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMillisecond);

void BM_BatchCreateBare(benchmark::State& state) {
  if (!EngineReady(state)) return;
  static std::unique_ptr<Bare> slots[2];
  Bare& bare = BareOf(slots, state);
  static int next = 0;
  for (auto _ : state) {
    bare.Exec("BEGIN");
    for (int i = 0; i < kBatch; ++i) {
      const std::string id = "l" + Number(next + i);
      bare.Record("lots", id, false);
      bare.Asset("lots", id);
    }
    bare.Exec("COMMIT");
    for (int i = 0; i < kBatch; ++i) bare.Log("l" + Number(next + i));
    next += kBatch;
  }
}
BENCHMARK(BM_BatchCreateBare)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMillisecond);

// The updates and deletes of a batch act on a table of 1,000 records of their own.
void BM_BatchUpdateThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared(state);
  chain.Call("DELETE", "/core/t/lots/d/many", "");
  chain.Batch(5000000, kBatch);
  int level = 0;
  for (auto _ : state) {
    const std::string e = chain.Call("PATCH", "/core/t/lots/d/many?query=%7B%7D",
                                     R"({"level":)" + std::to_string(++level) + "}");
    if (!e.empty()) return state.SkipWithError(e.c_str());
  }
}
BENCHMARK(BM_BatchUpdateThroughTheChain)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMillisecond);

void BM_BatchUpdateBare(benchmark::State& state) {
  if (!EngineReady(state)) return;
  static std::unique_ptr<Bare> slots[2];
  Bare& bare = BareOf(slots, state);
  bare.Exec("BEGIN");
  for (int i = 0; i < kBatch; ++i) bare.Record("lots", "u" + Number(i), false);
  bare.Exec("COMMIT");
  int level = 0;
  for (auto _ : state) {
    ++level;
    for (int i = 0; i < kBatch; ++i) {
      bare.Exec("BEGIN");
      bare.Run("UPDATE lots SET level = ? WHERE id = ?", {std::to_string(level), "u" + Number(i)});
      bare.Exec("COMMIT");
    }
  }
}
BENCHMARK(BM_BatchUpdateBare)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMillisecond);

void BM_BatchDeleteThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  Chain& chain = Shared(state);
  static int next = 6000000;
  for (auto _ : state) {
    state.PauseTiming();
    chain.Call("DELETE", "/core/t/lots/d/many", "");
    chain.Batch(next, kBatch);
    next += kBatch;
    state.ResumeTiming();
    if (std::string e = chain.Call("DELETE", "/core/t/lots/d/many", ""); !e.empty()) {
      return state.SkipWithError(e.c_str());
    }
  }
}
BENCHMARK(BM_BatchDeleteThroughTheChain)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMillisecond)->Iterations(3);  // each needs a new batch

void BM_BatchDeleteBare(benchmark::State& state) {
  if (!EngineReady(state)) return;
  static std::unique_ptr<Bare> slots[2];
  Bare& bare = BareOf(slots, state);
  static int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string list;
    bare.Exec("BEGIN");
    for (int i = 0; i < kBatch; ++i) {
      const std::string id = "d" + Number(next + i);
      bare.Record("lots", id, false);
      bare.Asset("lots", id);
      list += (i ? ",'" : "'") + id + "'";
    }
    bare.Exec("COMMIT");
    next += kBatch;
    state.ResumeTiming();
    bare.engine->Read("SELECT id FROM lots", {});
    bare.Exec("BEGIN");
    bare.Exec("DELETE FROM lots WHERE id IN (" + list + ")");
    bare.Exec("DELETE FROM table_record_schema WHERE tableId = 'lots' AND tableDataId IN (" + list + ")");
    bare.Exec("DELETE FROM table_record WHERE tableInfo = 'lots' AND tableData IN (" + list + ")");
    bare.Exec("COMMIT");
  }
}
BENCHMARK(BM_BatchDeleteBare)->Arg(kSQLite)->Arg(kPostgres)->Unit(benchmark::kMillisecond)->Iterations(3);

// Creates from 32 clients at once on SQLite. Through the chain: 32 loopback connections
// to one service (its configured pool of 16 connections), whose concurrent transactions
// share their commits. Bare: 32 threads, each with a connection of its own, each create one
// transaction of the chain's statements as the chain commits them on SQLite (the record
// row, its parent link and focus row, the per-asset row and the log row), BEGIN IMMEDIATE
// with the service's lock wait. Both at the full sync level. The figure: creates per
// second of wall time (items_per_second); 50 creates per client and run.
constexpr int kClients = 32;

void BM_ConcurrentCreatesThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  static const std::unique_ptr<Chain> chain =
      std::make_unique<Chain>("record-write-bench-concurrent", 1, kSQLite, 16);
  static std::atomic<int> next{0};
  bench_chain::LoopbackClient caller(chain->served->http->port());
  for (auto _ : state) {
    const std::string id = Number(next++);
    const std::string body = R"({"id":"c)" + id + R"(","name":"n)" + id + R"(","level":1,"site":"s1"})";
    if (std::string e = caller.Send("POST", "/core/t/pumps/d", chain->headers, body).Failure(); !e.empty()) {
      return state.SkipWithError(e.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcurrentCreatesThroughTheChain)->Arg(kSQLite)->Threads(kClients)->Iterations(50)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ConcurrentCreatesBare(benchmark::State& state) {
  static const std::unique_ptr<Bare> tables = std::make_unique<Bare>(kSQLite);
  static std::atomic<int> next{0};
  Bare bare(std::make_unique<SqliteBare>(/*fresh=*/false));
  for (auto _ : state) {
    const std::string id = "c" + Number(next++);
    bare.Exec("BEGIN IMMEDIATE");
    bare.Record("pumps", id, true);
    bare.Asset("pumps", id);
    bare.Log(id);
    bare.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations());
  // A create that waited past the lock wait failed and stored nothing: the run would look
  // faster than it was.
  if (state.thread_index() == 0) {
    const int64_t stored = static_cast<SqliteBare&>(*bare.engine).Count("SELECT count(*) FROM pumps");
    if (stored != next.load()) state.SkipWithError(("bare creates lost: " + std::to_string(next.load() - stored)).c_str());
  }
}
BENCHMARK(BM_ConcurrentCreatesBare)->Arg(kSQLite)->Threads(kClients)->Iterations(50)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("CORE_SOURCE_DIR", CORE_SOURCE_DIR, 0);
  app::TuneAllocator();  // as the service's main does
  if (std::getenv("CORE_TEST_REDIS") && std::getenv("CORE_TEST_MQTT")) {
    PrintStatements(kSQLite);
    if (std::getenv("CORE_TEST_POSTGRES")) PrintStatements(kPostgres);
    if (std::getenv("CORE_TEST_MYSQL")) PrintStatements(kMariaDB);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(RunFolder());
  return 0;
}
