// Throughput under many clients on the records mix: 35% filtered lists (GET
// "/core/t/meters/d", a page of 20 with its count under a filter on "level"), 35% single
// reads (GET "/core/t/meters/d/:id"), 15% creates (POST), 12% PATCHes of one field and 3%
// batches of 50 creates (POST ".../d/many"), closed loop: each client on its own kept-alive
// connection sends its next request when the answer is in. The service on loopback (its own
// modules, the model's cache kept true by change notices on real Redis, the messages on real
// mosquitto) beside a bare Beast server (a thread per connection) answering every request
// with the statements the service sends for it (printed at start from the SQL log) on the
// same engine with the same pool size and sync level, prepared once per connection.
// 32 and 200 clients, rounds alternating the two sides; printed per round: requests per
// second, p50 and p99, failed answers; then the service's resident set and threads idle
// before the load, right after it, and after one idle minute, with the allocator's heap in
// use and free and SQLite's share of it, and once more after a trim of the allocator.
//
// `record_load_bench sqlite|postgres`; RECORD_LOAD_SECONDS per round (default 10),
// RECORD_LOAD_ROUNDS (default 2), RECORD_LOAD_IDLE seconds of the last wait (default 60).
// Needs CORE_TEST_REDIS and CORE_TEST_MQTT, and CORE_TEST_POSTGRES for postgres.
//
// SQLite: the service's connections run "PRAGMA busy_timeout = 10000" and "PRAGMA
// journal_mode = WAL" and keep the library's sync level (FULL), and so do the bare ones;
// both files lie in the temporary folder. PostgreSQL: one server for both sides.
//
// What the SQLite ratio measures: the bare side syncs every write on its own while the
// service shares one commit among the writes that wait for it, so a ratio above 1 on the
// writes' share of the mix is the commit sharing's gain, not a chain faster than bare
// statements; the reads' share is the chain against its bare statements.
#include <libpq-fe.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_beast.h"
#include "bench/closed_loop.h"
#include "bench/loopback_client.h"
#include "bench/process_memory.h"
#include "bench/records_mix.h"
#include "bench/served_chain.h"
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
#include "lib/http/query_escape.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/mq/factory.h"
#include "lib/redis/factory.h"

namespace {

using namespace records_mix;

constexpr const char* kProject = "bench";
constexpr int kPool = 16;      // SQL connections on each side
const std::set<std::string> kModules = {"路由", "变更通知", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储",
                                        "角色存储", "用户存储", "记录读取", "用户", "角色", "数据权限", "模型",
                                        "数据查询", "数据写入", "数据接口"};

using bench_loop::Result;


settings::Gorm SqlSettings(bool postgres, const std::string& dir, int64_t log_level) {
  settings::Gorm s;
  if (postgres) {
    s.db_type = "postgres";
    s.postgres = db::testing::PostgresSettings(std::getenv("CORE_TEST_POSTGRES"));
  } else {
    s.db_type = "sqlite3";
    s.sqlite3.path = dir + "/core.db";
  }
  s.max_open_conns = kPool;
  s.max_idle_conns = kPool;
  s.log_level = log_level;
  return s;
}

// The service with its model and seeded records.
struct Service {
  std::shared_ptr<db::Client> client;
  std::unique_ptr<app::testing::ServedModules> served;
  std::vector<std::pair<std::string, std::string>> headers;

  Service(bool postgres, const std::string& dir, int64_t log_level, const std::string& name) {
    client = db::NewClient(SqlSettings(postgres, dir, log_level));
    if (postgres) client->DropDB(kProject);  // what an earlier run left
    client->CreateDB(kProject);
    const settings::Redis r = bench_chain::RedisOfEnv();
    // The change notices' subscription goes to the same Redis, as the service's does.
    const auto notices_at = [&](app::config::Config& c) { c.app.redis.addrs = r.addrs; };
    served = std::make_unique<app::testing::ServedModules>(client, redisdb::NewClient(r),
                                                           mq::NewMQ(bench_chain::BrokerOfEnv(name)), kModules, "root",
                                                           notices_at);
    const ctx::Context c;
    std::vector<db::Record> root = {{entity::UserSchema().ToEntity(json::object{{"id", "root"}, {"name", "root"}}),
                                     &entity::UserSchema().Table()}};
    client->Save(c, kProject, entity::UserSchema().TableName(), &root);
    client->UpdateTable(c, kProject, entity::SettingSchemaNoStruct().TableName(), entity::SettingSchemaNoStruct().Table());
    const json::object def = json::Parse(kModel).as_object();
    std::vector<db::Record> row = {{entity::TableSchema().ToEntity(def), &entity::TableSchema().Table()}};
    client->Save(c, kProject, "table", &row);
    served->graph->Use<model::store::RecordLayouts>()->WidenRecordTable(kProject, "meters", def);
    headers = {{"x-request-project", kProject},
               {"Content-Type", "application/json"},
               {"Authorization", "Bearer " + served->TokenOf(kProject, "root")}};
    bench_chain::LoopbackClient caller(served->http->port());
    Seed(caller, headers);
  }
  ~Service() {
    served.reset();
    client->Close();
  }
  int port() const { return served->http->port(); }
};

// The statements of one request of each kind, from the SQL log of a second service.
void PrintStatements(bool postgres, const std::string& dir) {
  std::filesystem::create_directories(dir + "/count");
  Service counted(postgres, dir + "/count", 4, "record-load-count");
  bench_chain::LoopbackClient caller(counted.port());
  for (int round = 0; round < 2; ++round) {  // the first of each kind warms the caches
    for (const Kind kind : {Kind::kList, Kind::kRead, Kind::kCreate, Kind::kPatch, Kind::kBatch}) {
      auto writer = std::make_shared<logger::MemoryWriter>();
      const logger::Logger before = logger::Default();
      logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
      const Request r = RequestOf(kind, 1000 + round, "count");
      const auto reply = caller.Send(r.method, r.target, counted.headers, r.body);
      logger::SetDefault(before);
      if (round == 0) continue;
      std::fprintf(stderr, "%s %s (%s):\n", r.method.c_str(), r.target.substr(0, 40).c_str(),
                   reply.Failure().empty() ? "200" : reply.Failure().c_str());
      for (const auto& line : writer->Lines()) {
        if (line.find("ms]") != std::string::npos) std::fprintf(stderr, "  %s\n", line.substr(0, 220).c_str());
      }
    }
  }
}

// One connection of the bare side: statements with "?" for their parameters, each
// prepared once; answers the rows as a JSON array of objects (values as text).
class BareConnection {
 public:
  virtual ~BareConnection() = default;
  virtual void Exec(const std::string& sql) = 0;
  virtual std::string Rows(const std::string& sql, const std::vector<std::string>& params) = 0;
  virtual void Run(const std::string& sql, const std::vector<std::string>& params) = 0;
};

void AppendJsonText(std::string& out, const char* text) {
  out += '"';
  for (const char* p = text; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  out += '"';
}

class SqliteConnection : public BareConnection {
 public:
  explicit SqliteConnection(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open " + path);
    Exec("PRAGMA busy_timeout = 10000");
    Exec("PRAGMA journal_mode = WAL");
  }
  ~SqliteConnection() override {
    for (auto& [text, st] : prepared_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  void Exec(const std::string& sql) override {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + ": " + sql);
    }
  }
  std::string Rows(const std::string& sql, const std::vector<std::string>& params) override {
    sqlite3_stmt* st = Bound(sql, params);
    std::string out = "[";
    const int columns = sqlite3_column_count(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      out += out.size() > 1 ? ",{" : "{";
      for (int c = 0; c < columns; ++c) {
        if (c) out += ',';
        AppendJsonText(out, sqlite3_column_name(st, c));
        out += ':';
        const unsigned char* v = sqlite3_column_text(st, c);
        if (v == nullptr) {
          out += "null";
        } else {
          AppendJsonText(out, reinterpret_cast<const char*>(v));
        }
      }
      out += '}';
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return out + "]";
  }
  void Run(const std::string& sql, const std::vector<std::string>& params) override {
    sqlite3_stmt* st = Bound(sql, params);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + ": " + sql);
  }

 private:
  sqlite3_stmt* Bound(const std::string& sql, const std::vector<std::string>& params) {
    sqlite3_stmt*& st = prepared_[sql];
    if (st == nullptr && sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + ": " + sql);
    }
    sqlite3_clear_bindings(st);
    int i = 0;
    for (const auto& p : params) sqlite3_bind_text(st, ++i, p.c_str(), -1, SQLITE_TRANSIENT);
    return st;
  }
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> prepared_;
};

class PostgresConnection : public BareConnection {
 public:
  explicit PostgresConnection(const std::string& schema) : conn_(PQconnectdb(std::getenv("CORE_TEST_POSTGRES"))) {
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    Exec("SET search_path TO \"" + schema + "\"");
  }
  ~PostgresConnection() override { PQfinish(conn_); }
  void Exec(const std::string& sql) override { Checked(PQexec(conn_, sql.c_str()), sql); }
  std::string Rows(const std::string& sql, const std::vector<std::string>& params) override {
    PGresult* r = Prepared(sql, params);
    std::string out = "[";
    for (int i = 0; i < PQntuples(r); ++i) {
      out += i ? ",{" : "{";
      for (int c = 0; c < PQnfields(r); ++c) {
        if (c) out += ',';
        AppendJsonText(out, PQfname(r, c));
        out += ':';
        if (PQgetisnull(r, i, c)) {
          out += "null";
        } else {
          AppendJsonText(out, PQgetvalue(r, i, c));
        }
      }
      out += '}';
    }
    PQclear(r);
    return out + "]";
  }
  void Run(const std::string& sql, const std::vector<std::string>& params) override { PQclear(Prepared(sql, params)); }

 private:
  PGresult* Prepared(const std::string& sql, const std::vector<std::string>& params) {
    auto [it, fresh] = names_.try_emplace(sql, "bare" + std::to_string(names_.size()));
    if (fresh) {
      std::string numbered;
      int n = 0;
      for (char ch : sql) numbered += ch == '?' ? "$" + std::to_string(++n) : std::string(1, ch);
      Checked(PQprepare(conn_, it->second.c_str(), numbered.c_str(), n, nullptr), sql);
    }
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* r = PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                 nullptr, 0);
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      const std::string message = PQerrorMessage(conn_);
      PQclear(r);
      throw std::runtime_error(message + ": " + sql);
    }
    return r;
  }
  void Checked(PGresult* r, const std::string& sql) {
    const ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn_) + (": " + sql));
  }
  PGconn* conn_;
  std::map<std::string, std::string> names_;
};

// kPool connections lent to the serving threads, as the service's pool lends its own.
class BarePool {
 public:
  explicit BarePool(const std::function<std::unique_ptr<BareConnection>()>& open) {
    for (int i = 0; i < kPool; ++i) idle_.push_back(open());
  }
  template <class F>
  auto With(F f) {
    std::unique_ptr<BareConnection> conn;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [&] { return !idle_.empty(); });
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
    struct GiveBack {
      BarePool& pool;
      std::unique_ptr<BareConnection>& conn;
      ~GiveBack() {
        std::lock_guard<std::mutex> lock(pool.mu_);
        pool.idle_.push_back(std::move(conn));
        pool.ready_.notify_one();
      }
    } back{*this, conn};
    return f(*conn);
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<BareConnection>> idle_;
};

bench_beast::Answer Body(std::string body, int64_t count = -1) {
  bench_beast::Answer answer;
  answer.body = std::move(body);
  answer.count = count;
  return answer;
}

std::string QueryValue(const std::string& target, const std::string& key) {
  const auto at = target.find(key + "=");
  if (at == std::string::npos) return {};
  std::string text = target.substr(at + key.size() + 1);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The bare side's statements per request: those the service sends for it (the list
// printed at start), on one pooled connection, each prepared once. SQLite: a write and its
// log rows in one transaction, each row under a savepoint as the service keeps them;
// PostgreSQL: the write in its transaction, the log row and the per-asset row after it.
class BareRecords {
 public:
  BareRecords(bool postgres, BarePool& pool) : postgres_(postgres), pool_(pool) {}

  bench_beast::Answer Answer(const std::string& method, const std::string& target, const std::string& body) {
    return pool_.With([&](BareConnection& conn) -> bench_beast::Answer {
      try {
        if (method == "GET" && target.find("?query=") != std::string::npos) return List(conn, target);
        const std::string id = target.substr(target.rfind('/') + 1);
        if (method == "GET") return Read(conn, id);
        const json::value doc = json::Parse(body);
        if (method == "PATCH") return Patch(conn, id, doc.as_object());
        if (id == "many") return Many(conn, doc.as_array());
        return Create(conn, doc.as_object());
      } catch (...) {
        try {
          conn.Exec("ROLLBACK");
        } catch (const std::exception&) {
        }
        throw;
      }
    });
  }

 private:
  static constexpr const char* kModelRead =
      R"(SELECT "schema","permission","function","showField","dataSource","id","title" FROM "table" WHERE "id" = ?)";
  static constexpr const char* kDepartmentModels = R"(SELECT "schema","id","title" FROM "table" WHERE "function" like ?)";
  static constexpr const char* kUserRead = R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)";

  bench_beast::Answer List(BareConnection& conn, const std::string& target) {
    const json::object q = json::Parse(QueryValue(target, "query")).as_object();
    const std::string level = json::Marshal(q.at("filter").as_object().at("level").as_object().at("$gte"));
    conn.Rows(kModelRead, {"meters"});
    conn.Rows(kDepartmentModels, {"%department%"});
    const std::string count = conn.Rows(R"(SELECT count(*) AS n FROM "meters" WHERE "level" >= ?)", {level});
    return Body(conn.Rows(R"(SELECT "id" FROM "meters" WHERE "level" >= ? ORDER BY "id" ASC LIMIT 20)", {level}),
                static_cast<int64_t>(count.size()));
  }
  bench_beast::Answer Read(BareConnection& conn, const std::string& id) {
    conn.Rows(kModelRead, {"meters"});
    conn.Rows(R"(SELECT count(*) AS n FROM "meters" WHERE "id" = ?)", {id});
    std::string row = conn.Rows(R"(SELECT * FROM "meters" WHERE "id" = ? LIMIT 1)", {id});
    conn.Rows(kUserRead, {"root"});
    conn.Rows(kDepartmentModels, {"%department%"});
    return Body(std::move(row));
  }
  // The entry of a write of record `id` as the service stores it: the relation columns it
  // leaves unnamed hold empty text.
  void Log(BareConnection& conn, const std::string& id, const char* message, const std::string& data) {
    static std::atomic<int64_t> next{0};
    conn.Run(R"(INSERT INTO "log" ("id","remoteAddr","time","message","data","oldData","user","userops","flow","role",)"
             R"("ext","confirmUser","warning","dashboard","table","event","eventHandler","report","systemVariable",)"
             R"("tableData","extName","type","needPermission","dataTmpName","objTmpName") VALUES (?,'127.0.0.1',?,?,?,)"
             R"('{}','root','','','',?,'','','','meters','','','','',?,'meters',?,'meters.view','n','n'))",
             {"bare" + std::to_string(next++), "2026-12-18T00:00:00Z", message, data, R"({"id":")" + id + R"("})", id,
              message});
  }
  // A statement under a savepoint, as the service keeps a per-asset or log row apart.
  void Apart(BareConnection& conn, const std::function<void()>& write) {
    conn.Exec("SAVEPOINT core_step");
    write();
    conn.Exec("RELEASE SAVEPOINT core_step");
  }
  static constexpr const char* kInsertRecord =
      R"(INSERT INTO "meters" ("level","name","site","id","creator","connectTime","createTime_default") VALUES )";
  static constexpr const char* kRecordValues = "(?,?,?,?,'root',?,?)";
  static constexpr const char* kInsertAsset = R"(INSERT INTO "table_record" ("id","name","tableInfo","tableData") VALUES )";
  static constexpr const char* kAssetValues = "(?,?,'meters',?)";
  static void AddRecord(std::vector<std::string>& values, const json::object& o) {
    for (const std::string& v : {json::Marshal(o.at("level")), std::string(o.at("name").as_string()),
                                 std::string(o.at("site").as_string()), std::string(o.at("id").as_string()),
                                 std::string("2026-12-18T00:00:00Z"), std::string("2026-12-18T00:00:00Z")}) {
      values.push_back(v);
    }
  }
  bench_beast::Answer Create(BareConnection& conn, const json::object& doc) {
    const std::string id(doc.at("id").as_string());
    std::vector<std::string> record, asset{"a" + id, "n", id};
    AddRecord(record, doc);
    conn.Rows(R"(SELECT count(*) AS n FROM "meters" WHERE "id" = ?)", {id});
    conn.Exec(postgres_ ? "BEGIN" : "BEGIN IMMEDIATE");
    conn.Run(std::string(kInsertRecord) + kRecordValues, record);
    if (postgres_) {
      conn.Exec("COMMIT");
      Log(conn, id, "表记录增加", json::Marshal(doc));
      conn.Rows(kUserRead, {"root"});
      conn.Run(std::string(kInsertAsset) + kAssetValues, asset);
    } else {
      Apart(conn, [&] { conn.Run(std::string(kInsertAsset) + kAssetValues, asset); });
      Apart(conn, [&] { Log(conn, id, "表记录增加", json::Marshal(doc)); });
      conn.Exec("COMMIT");
      conn.Rows(kUserRead, {"root"});
    }
    return Body(R"({"id":")" + id + "\"}");
  }
  bench_beast::Answer Patch(BareConnection& conn, const std::string& id, const json::object& doc) {
    std::string old = conn.Rows(R"(SELECT * FROM "meters" WHERE "id" = ? LIMIT 1)", {id});
    const std::string level = json::Marshal(doc.at("level"));
    const char* update = R"(UPDATE "meters" SET "level" = ? WHERE "id" = ? AND "id" = ?)";
    if (postgres_) {
      conn.Run(update, {level, id, id});
      Log(conn, id, "表记录修改", json::Marshal(doc));
    } else {
      conn.Exec("BEGIN IMMEDIATE");
      conn.Run(update, {level, id, id});
      Apart(conn, [&] { Log(conn, id, "表记录修改", json::Marshal(doc)); });
      conn.Exec("COMMIT");
    }
    conn.Rows(kUserRead, {"root"});
    return Body(std::move(old));
  }
  // The records and their per-asset rows in one transaction, then the log rows in one.
  bench_beast::Answer Many(BareConnection& conn, const json::array& docs) {
    std::string records = kInsertRecord, assets = kInsertAsset;
    std::vector<std::string> record_values, asset_values;
    for (const auto& d : docs) {
      const json::object& o = d.as_object();
      const std::string id(o.at("id").as_string());
      records += record_values.empty() ? kRecordValues : std::string(",") + kRecordValues;
      assets += asset_values.empty() ? kAssetValues : std::string(",") + kAssetValues;
      AddRecord(record_values, o);
      for (const std::string& v : {"a" + id, std::string("n"), id}) asset_values.push_back(v);
    }
    const char* begin = postgres_ ? "BEGIN" : "BEGIN IMMEDIATE";
    conn.Exec(begin);
    conn.Run(records, record_values);
    conn.Run(assets, asset_values);
    conn.Exec("COMMIT");
    conn.Exec(begin);
    for (const auto& d : docs) Log(conn, std::string(d.as_object().at("id").as_string()), "表记录增加", json::Marshal(d));
    conn.Exec("COMMIT");
    return Body(R"({"ok":true})");
  }

  bool postgres_;
  BarePool& pool_;
};

void Print(const char* side, int clients, int round, const Result& r) {
  std::printf("%-7s %3d clients round %d: %8.1f requests/s  p50 %7.2f ms  p99 %8.2f ms  failed %lld\n", side, clients,
              round, r.per_second, r.p50_ms, r.p99_ms, static_cast<long long>(r.failed));
  std::fflush(stdout);
}

int Threads() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The threads by name ("core-exec x12, ..."), to tell the service's from the bare side's.
std::string ThreadNames() {
  std::map<std::string, int> names;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string name;
    std::getline(in, name);
    ++names[name];
  }
  std::string out;
  for (const auto& [name, n] : names) out += (out.empty() ? "" : ", ") + name + " x" + std::to_string(n);
  return out;
}

// Where the resident memory is: the allocator's blocks in use and free in its heaps, and
// what SQLite holds of them (both sides' connections).
std::string HeapParts() {
  const struct mallinfo2 m = ::mallinfo2();
  char text[160];
  std::snprintf(text, sizeof text, "heap in use %.1f MiB, free in the heaps %.1f MiB, SQLite %.1f MiB",
                static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20), static_cast<double>(m.fordblks) / (1 << 20),
                static_cast<double>(sqlite3_memory_used()) / (1 << 20));
  return text;
}

double EnvNumber(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text ? std::atof(text) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const bool postgres = argc > 1 && std::string(argv[1]) == "postgres";
  if (!std::getenv("CORE_TEST_REDIS") || !std::getenv("CORE_TEST_MQTT") ||
      (postgres && !std::getenv("CORE_TEST_POSTGRES"))) {
    std::fprintf(stderr, "CORE_TEST_REDIS, CORE_TEST_MQTT (and CORE_TEST_POSTGRES for postgres) are needed\n");
    return 1;
  }
  setenv("CORE_SOURCE_DIR", CORE_SOURCE_DIR, 0);
  app::TuneAllocator();  // as the service's main does
  const double seconds = EnvNumber("RECORD_LOAD_SECONDS", 10);
  const int rounds = static_cast<int>(EnvNumber("RECORD_LOAD_ROUNDS", 2));
  const double idle = EnvNumber("RECORD_LOAD_IDLE", 60);
  const std::string dir = (std::filesystem::temp_directory_path() / "record-load-bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/service");
  std::filesystem::create_directories(dir + "/bare");

  PrintStatements(postgres, dir);

  const std::string bare_schema = "record_load_bare";
  std::unique_ptr<BarePool> pool;
  Service service(postgres, dir + "/service", 1, "record-load");
  // The bare side reads and writes a copy of the service's seeded tables.
  if (postgres) {
    PostgresConnection setup(kProject);
    setup.Exec("DROP SCHEMA IF EXISTS \"" + bare_schema + "\" CASCADE");
    setup.Exec("CREATE SCHEMA \"" + bare_schema + "\"");
    for (const char* table : {"meters", "log", "user", "table", "table_record"}) {
      setup.Exec(std::string("CREATE TABLE \"") + bare_schema + "\".\"" + table + "\" (LIKE \"" + kProject + "\".\"" +
                 table + "\" INCLUDING ALL)");
      setup.Exec(std::string("INSERT INTO \"") + bare_schema + "\".\"" + table + "\" SELECT * FROM \"" + kProject +
                 "\".\"" + table + "\"");
    }
    pool = std::make_unique<BarePool>([&] { return std::make_unique<PostgresConnection>(bare_schema); });
  } else {
    const std::string from = db::SqliteProjectFile(dir + "/service/core.db", kProject);
    const std::string to = dir + "/bare/records.db";
    {
      SqliteConnection source(from);
      source.Exec("VACUUM INTO '" + to + "'");
    }
    pool = std::make_unique<BarePool>([&] { return std::make_unique<SqliteConnection>(to); });
  }
  BareRecords records(postgres, *pool);
  bench_beast::ThreadedBareServer bare(
      [&](const std::string& method, const std::string& target, const std::string& body) {
        try {
          return records.Answer(method, target, body);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "bare: %s\n", e.what());
          return Body(R"({"error":true})");
        }
      });

  const double idle_rss = bench_memory::StatusMiB("VmRSS");
  const int idle_threads = Threads();
  std::printf("memory idle: %s\n", HeapParts().c_str());
  std::printf("threads by name idle: %s\n", ThreadNames().c_str());
  std::printf("engine %s, %d seeded records, pool %d, %.0f s per round\n", postgres ? "postgres" : "sqlite", kSeeded,
              kPool, seconds);
  Load(service.port(), service.headers, 8, 1.0, "warm-s");  // warm-up of both sides
  Load(bare.port(), service.headers, 8, 1.0, "warm-b");
  for (const int clients : {32, 200}) {
    for (int round = 1; round <= rounds; ++round) {
      const std::string tag = std::to_string(clients) + "-" + std::to_string(round) + "-";
      const Result s = Load(service.port(), service.headers, clients, seconds, "s" + tag);
      Print("service", clients, round, s);
      const Result b = Load(bare.port(), service.headers, clients, seconds, "b" + tag);
      Print("bare", clients, round, b);
      std::printf("  service / bare: %.2f\n", b.per_second > 0 ? s.per_second / b.per_second : 0.0);
    }
  }
  const double after_rss = bench_memory::StatusMiB("VmRSS");
  const int after_threads = Threads();
  std::printf("memory after the load: %s\n", HeapParts().c_str());
  std::printf("threads by name after the load: %s\n", ThreadNames().c_str());
  std::this_thread::sleep_for(std::chrono::duration<double>(idle));
  std::printf("resident set: idle %.1f MiB, after the load %.1f MiB, after %.0f s idle %.1f MiB\n", idle_rss, after_rss,
              idle, bench_memory::StatusMiB("VmRSS"));
  std::printf("threads: idle %d, after the load %d, after %.0f s idle %d\n",
              idle_threads, after_threads, idle, Threads());
  std::printf("threads by name after the idle wait: %s\n", ThreadNames().c_str());
  std::printf("memory after the idle wait: %s\n", HeapParts().c_str());
  // What of that the allocator held free but had not given back (both sides' frees: the
  // bare side's connections and threads live in this process too), after the figure above.
  ::malloc_trim(0);
  std::printf("resident set after a trim of the allocator: %.1f MiB\n", bench_memory::StatusMiB("VmRSS"));
  return 0;
}
