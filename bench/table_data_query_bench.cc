// core.TableDataService/Query of a page of 20 records as a plain user under a node filter,
// through the served chain (the record, permission, model and user modules over SQLite,
// Redis and the broker of CORE_TEST_MQTT) with a real grpc++ client, beside a bare grpc++
// unary server that runs the statements a server written for this page needs on the
// sqlite3 C API over the same file (each server thread with its own connection and
// statements prepared once) and answers the same bytes. Both servers run side by side and the load alternates between them in short
// rounds, so that a change in the machine's other load falls on both alike.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api.pb.h"
#include "bench/served_chain.h"
#include "core/core.grpc.pb.h"
#include "lib/cache/login_info.h"
#include "lib/entity/kinds.h"
#include "lib/grpc/server.h"

namespace {

const std::string kProject = "tabledatabench";
constexpr int kRecords = 1000;
constexpr int kGranted = 400;  // the records the node filter grants, every other one
constexpr int kClients = 8;
constexpr int kChannels = 4;
constexpr int kRounds = 5;
constexpr auto kRound = std::chrono::milliseconds(400);  // per server and round

const std::set<std::string> kModules = {"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储", "用户",
                                        "角色", "数据权限", "模型",     "数据写入", "数据查询", "数据接口"};

constexpr const char* kModel = R"({"id":"pumps","title":"泵","function":["device"],
  "schema":{"properties":{"name":{"type":"string"},"site":{"type":"string"},"flow":{"type":"number"}}}})";
constexpr const char* kPage = R"({"limit":20,"sort":{"id":1},"filter":{"site":{"$ne":"x"}},"project":{"name":1,"site":1,"flow":1}})";

std::string Number(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d", i);
  return b;
}

struct Chain : bench_chain::ServedChain {
  Chain(const std::string& name, int64_t log_level) : ServedChain(name, kProject, log_level, kModules) { Seed(); }

  void Seed() {
    std::vector<db::Record> users;
    for (const char* id : {"root", "u1"}) {
      json::object doc{{"id", id}, {"name", id}};
      users.push_back({entity::UserSchema().ToEntity(doc), &entity::UserSchema().Table()});
    }
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::UserRole(), &entity::UserDept()}) {
      client->UpdateTable(ctx::Context(), kProject, kind->TableName(), kind->Table());
    }
    client->Save(ctx::Context(), kProject, "user", &users);
    std::string e = Call("POST", "/core/t/schema", "root", kModel);
    for (int from = 0; from < kRecords; from += 200) {
      json::array batch;
      for (int i = from; i < from + 200; ++i) {
        batch.push_back(json::object{{"id", "p" + Number(i)}, {"name", "泵" + Number(i)}, {"site", "s" + Number(i % 7)},
                                     {"flow", i}});
      }
      e += Call("POST", "/core/t/pumps/d/many", "root", json::Marshal(batch));
    }
    if (!e.empty()) std::fprintf(stderr, "seed failed: %s\n", e.c_str());
    json::array granted;
    for (int i = 0; i < 2 * kGranted; i += 2) granted.push_back(json::string("p" + Number(i)));
    cache::SetLogin(ctx::Context(), *redis, kProject, "u1",
                    json::object{{"id", "u1"},
                                 {"roles", json::array()},
                                 {"department", json::object()},
                                 {"nodeInUser", json::array{json::object{{"tableId", "pumps"}, {"data", granted},
                                                                          {"all", false}}}}});
  }

  // The reply of one Query over a fresh channel, as bytes.
  std::string QueryOnce() {
    auto stub = core::TableDataService::NewStub(grpc::CreateChannel(served->grpc->address(),
                                                                    grpc::InsecureChannelCredentials()));
    grpc::ClientContext c;
    Metadata(c);
    api::Response reply;
    const grpc::Status s = stub->Query(&c, Request(), &reply);
    if (!s.ok() || !reply.status()) std::fprintf(stderr, "query failed: %s %s\n", s.error_message().c_str(),
                                                 reply.detail().c_str());
    return reply.SerializeAsString();
  }
  void Metadata(grpc::ClientContext& c) const {
    c.AddMetadata("x-request-project", kProject);
    c.AddMetadata("authorization", served->TokenOf(kProject, "u1"));
  }
  static core::QueryDataRequest Request() {
    core::QueryDataRequest r;
    r.set_table("pumps");
    r.set_query(kPage);
    return r;
  }
};

// The statements of one Query, from a chain that logs them.
std::vector<std::string> LoggedStatements() {
  Chain chain("table-data-query-bench-log", 4);
  chain.QueryOnce();
  const logger::Logger before = logger::Default();
  auto writer = std::make_shared<logger::MemoryWriter>();
  logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
  chain.QueryOnce();
  logger::SetDefault(before);
  std::vector<std::string> out;
  for (const auto& line : writer->Lines()) {
    if (const auto at = line.find("ms] "); at != std::string::npos) out.push_back(line.substr(at + 4));
  }
  return out;
}

// The statements a server written for this page alone sends, with their values: the
// caller's user row, roles and departments once, the model, the department-type models
// (whose fields a page enriches) and the page. Without "permission" settings on the model
// the page's records are the ones the caller may change, so no edit check is read.
struct Statement {
  std::string sql;
  std::vector<std::string> params;
};

std::string Marks(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

std::vector<Statement> BareStatements() {
  std::vector<std::string> page_params{"x"};
  for (int i = 0; i < 2 * kGranted; i += 2) page_params.push_back("p" + Number(i));
  return {{R"(SELECT * FROM "user" WHERE "id" = ? LIMIT 1)", {"u1"}},
          {R"(SELECT * FROM "user_dept" WHERE "userId" in (?))", {"u1"}},
          {R"(SELECT * FROM "user_role" WHERE "userId" in (?))", {"u1"}},
          {R"(SELECT "schema","permission","function","showField","dataSource","id","title" FROM "table" WHERE "id" = ?)",
           {"pumps"}},
          {R"(SELECT "schema","id","title" FROM "table" WHERE "function" like ?)", {"%dataAuth%"}},
          {R"(SELECT "name","site","flow","id" FROM "pumps" WHERE ("site" != ? AND "id" in ()" + Marks(kGranted) +
               R"()) ORDER BY "id" asc LIMIT 20)",
           page_params}};
}

// One connection of a server thread, its statements prepared once.
struct BareConnection {
  sqlite3* db = nullptr;
  std::map<std::string, sqlite3_stmt*> prepared;
  explicit BareConnection(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
  }
  ~BareConnection() {
    for (auto& [_, st] : prepared) sqlite3_finalize(st);
    sqlite3_close(db);
  }
  // Every column of every row read as text.
  void Run(const std::string& sql, const std::vector<std::string>& params) {
    sqlite3_stmt*& st = prepared[sql];
    // A statement the chain's reads also fail (a table the project lacks) is tried again
    // on every call, as they do.
    if (st == nullptr && sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      static std::atomic<bool> told{false};
      if (!told.exchange(true)) std::fprintf(stderr, "bare: %s: %s\n", sql.substr(0, 60).c_str(), sqlite3_errmsg(db));
      sqlite3_finalize(st);
      st = nullptr;
      return;
    }
    for (size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_STATIC);
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

class BareTableData final : public core::TableDataService::Service {
 public:
  BareTableData(std::string path, api::Response answer)
      : path_(std::move(path)), answer_(std::move(answer)), statements_(BareStatements()) {}

  grpc::Status Query(grpc::ServerContext*, const core::QueryDataRequest*, api::Response* reply) override {
    thread_local std::unique_ptr<BareConnection> connection;
    if (!connection) connection = std::make_unique<BareConnection>(path_);
    for (const auto& s : statements_) connection->Run(s.sql, s.params);
    *reply = answer_;
    return grpc::Status::OK;
  }

 private:
  std::string path_;
  api::Response answer_;
  std::vector<Statement> statements_;
};

struct Samples {
  size_t calls = 0;
  std::vector<double> latencies;
  std::chrono::duration<double> time{0};
  double Rps() const { return time.count() > 0 ? latencies.size() / time.count() : 0; }
  double P99() {
    std::sort(latencies.begin(), latencies.end());
    return latencies.empty() ? 0 : latencies[static_cast<size_t>(latencies.size() * 0.99)];
  }
};

// kClients callers over kChannels channels for one round; only answered calls count.
void Load(const std::string& address, const std::string& token, Samples& out) {
  std::vector<std::unique_ptr<core::TableDataService::Stub>> stubs;
  for (int i = 0; i < kChannels; ++i) {
    grpc::ChannelArguments args;
    args.SetInt("bench.channel", i);  // a channel of its own, not a shared subchannel
    stubs.push_back(core::TableDataService::NewStub(
        grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args)));
  }
  const core::QueryDataRequest request = Chain::Request();
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      while (!stop) {
        grpc::ClientContext c;
        c.AddMetadata("x-request-project", kProject);
        c.AddMetadata("authorization", token);
        api::Response reply;
        const auto t0 = std::chrono::steady_clock::now();
        const grpc::Status s = stubs[i % kChannels]->Query(&c, request, &reply);
        if (s.ok() && reply.status()) {
          latencies[i].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
      }
    });
  }
  std::this_thread::sleep_for(kRound);
  stop = true;
  for (auto& t : clients) t.join();
  for (auto& l : latencies) out.latencies.insert(out.latencies.end(), l.begin(), l.end());
  out.time += kRound;
}

void BM_QueryThroughTheChainBesideBare(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  for (auto _ : state) {
    Chain chain("table-data-query-bench", 1);
    api::Response answer;
    answer.ParseFromString(chain.QueryOnce());
    BareTableData bare_service(chain.DbPath(), answer);
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&bare_service);
    std::unique_ptr<grpc::Server> bare = builder.BuildAndStart();
    const std::string token = chain.served->TokenOf(kProject, "u1");
    Samples chain_s, bare_s;
    for (int round = 0; round < kRounds; ++round) {
      Load(chain.served->grpc->address(), token, chain_s);
      Load("127.0.0.1:" + std::to_string(port), token, bare_s);
    }
    bare->Shutdown();
    state.counters["chain_rps"] = chain_s.Rps();
    state.counters["chain_p99_us"] = chain_s.P99();
    state.counters["bare_rps"] = bare_s.Rps();
    state.counters["bare_p99_us"] = bare_s.P99();
    state.counters["chain_over_bare"] = bare_s.Rps() > 0 ? chain_s.Rps() / bare_s.Rps() : 0;
    state.counters["answer_bytes"] = static_cast<double>(answer.ByteSizeLong());
  }
}
BENCHMARK(BM_QueryThroughTheChainBesideBare)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The chain's statements of one page, printed for a comparison with BareStatements().
void BM_PrintStatements(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  for (auto _ : state) {
    const std::vector<std::string> logged = LoggedStatements();
    for (const auto& s : logged) std::fprintf(stderr, "%s\n", s.c_str());
    state.counters["chain_statements"] = static_cast<double>(logged.size());
    state.counters["bare_statements"] = static_cast<double>(BareStatements().size());
  }
}
BENCHMARK(BM_PrintStatements)->Iterations(1);

}  // namespace
