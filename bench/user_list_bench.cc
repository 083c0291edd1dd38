// GET "/core/user" of a project with 100 users holding roles, as the root user through the
// whole chain (loopback HTTP, token check, handler, user logic, store on SQLite), beside a
// bare Beast handler on the same loopback answering the same list from the sqlite3 C API
// with the same five statements (the default page holds each user's id and name).
// Both are fetched by the same client; the throughput ratio is the chain's share.
// The service's statements per page are shown with SQL logging: USER_LIST_BENCH_SQL=1.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "bench/user_bench_support.h"
#include "core/user/module.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/http/app.h"
#include "lib/http/test_server.h"
#include "lib/json/json.h"
#include "lib/redis/client.h"
#include "lib/testing/http_client.h"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

const std::string kProject = "userlistbench";
constexpr int kUsers = 100;
constexpr int kRoles = 5;

class Routes : public http::IRouter {
 public:
  Routes(std::shared_ptr<user::handler::User> users, std::shared_ptr<user::handler::User> apps)
      : module_(std::move(users), std::move(apps), std::make_shared<user::logic::AppTokenSlot>()) {}
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup core = e.Group("/core");
    module_.AddRoutes(core);
  }

 private:
  user::Module module_;
};

std::string Numbered(std::string prefix, int n) { return prefix.append(std::to_string(n)); }

std::string Text(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? reinterpret_cast<const char*>(t) : std::string();
}

json::value Column(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(st, i);
    case SQLITE_FLOAT: return sqlite3_column_double(st, i);
    case SQLITE_NULL: return nullptr;
    default: return json::value(Text(st, i));
  }
}

json::object RowOf(sqlite3_stmt* st, int from = 0) {
  json::object o;
  for (int i = from; i < sqlite3_column_count(st); ++i) o[sqlite3_column_name(st, i)] = Column(st, i);
  return o;
}

// The statements the service runs for the default page, in its order: the check for rows
// without "disabled", the project settings, the two model lists its rewrite reads, then the
// users' ids and names; the answer is that list.
constexpr const char* kPageStatements[] = {
    R"(SELECT count(*) FROM "user" WHERE "disabled" IS NULL)",
    R"(SELECT * FROM "setting")",
    R"(SELECT "schema","id","title" FROM "table" WHERE "function" like '%device%')",
    R"(SELECT "schema","id","title" FROM "table" WHERE "function" like '%computed%')",
};
constexpr char kUserPage[] = R"(SELECT "id","name" FROM "user" WHERE "type" IS NULL)";

std::string BareList(sqlite3* db, int64_t* count) {
  sqlite3_stmt* st = nullptr;
  for (const char* sql : kPageStatements) {
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(RowOf(st));
    sqlite3_finalize(st);
  }
  json::array list;
  sqlite3_prepare_v2(db, kUserPage, -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) list.push_back(RowOf(st));
  sqlite3_finalize(st);
  *count = int64_t(list.size());
  return json::Marshal(list);
}

// A one-thread keep-alive HTTP server answering every request with the bare list.
class BareServer {
 public:
  explicit BareServer(const std::string& path) : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    thread_ = std::thread([this] { Run(); });
  }
  ~BareServer() {
    stop_ = true;
    io_.stop();
    asio::ip::tcp::socket wake(io_);
    boost::system::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
    sqlite3_close(db_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  void Run() {
    while (!stop_) {
      asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) break;
      boost::beast::flat_buffer buffer;
      for (;;) {
        bhttp::request<bhttp::string_body> req;
        bhttp::read(socket, buffer, req, ec);
        if (ec) break;
        int64_t count = 0;
        bhttp::response<bhttp::string_body> res{bhttp::status::ok, req.version()};
        res.body() = BareList(db_, &count);
        res.set(bhttp::field::content_type, "application/json; charset=utf-8");
        res.set("Count", std::to_string(count));
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        bhttp::write(socket, res, ec);
        if (ec || !req.keep_alive()) break;
      }
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  sqlite3* db_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct World {
  std::string dir = (std::filesystem::temp_directory_path() / ("user-list-bench-" + std::to_string(getpid()))).string();
  std::shared_ptr<db::Client> db;
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<auth::JWTAuth> tokens;
  std::unique_ptr<http_test::EngineServer> server;
  std::unique_ptr<BareServer> bare;
  std::string root_token;

  World() {
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/core.db";
    db = user_bench::SQLiteClient(path, std::getenv("USER_LIST_BENCH_SQL") ? 4 : 1);
    redis = user_bench::TestRedis();
    settings::JWTAuth jwt;
    jwt.signing_key = "user-list-bench-key";
    tokens = auth::NewAuth(redis, jwt);
    user::logic::Settings ls;
    ls.root_user = "admin";
    ls.password_cost = {.memory_kib = 64, .iterations = 1, .parallelism = 1};
    auto users = std::make_shared<user::logic::User>(ls, user_bench::UserDeps(db, redis, tokens));
    users->RegisterAdmin(ctx::Context(), kProject, "127.0.0.1", json::Parse(R"({"password":"s3cret"})").as_object());
    Load();
    root_token = tokens->GenerateToken({"project"}, kProject, "admin").AuthorizationValue();
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "release";
    server = std::make_unique<http_test::EngineServer>(http::BuildEngine(
        hs,
        http::Http{std::make_shared<Routes>(std::make_shared<user::handler::User>(users, tokens, false),
                                            std::make_shared<user::handler::User>(users, tokens, true)),
                   {}},
        nullptr));
    bare = std::make_unique<BareServer>(path);
  }
  ~World() {
    bare.reset();
    server.reset();
    redis->Del({kProject + "/login"});
    db->Close();
    std::filesystem::remove_all(dir);
  }

  void Load() {
    const ctx::Context c;
    const auto& users = entity::UserSchemaNoStruct();
    const auto& roles = entity::RoleSchema();
    const auto& links = entity::UserRole();
    db->UpdateTable(c, kProject, links.TableName(), links.Table());
    std::vector<db::Record> role_rows, user_rows, link_rows;
    for (int i = 0; i < kRoles; ++i) {
      role_rows.push_back({roles.ToEntity(json::object{{"id", Numbered("r", i)}, {"name", Numbered("role ", i)}}),
                           &roles.Table()});
    }
    for (int i = 0; i < kUsers; ++i) {
      const std::string id = Numbered("u", 1000 + i);
      user_rows.push_back({users.ToEntity(json::object{{"id", id}, {"name", Numbered("user", i)},
                                                       {"phone", Numbered("1380000", 1000 + i)}}),
                           &users.Table()});
      for (int k = 0; k < 2; ++k) {
        entity::Row link = links.NewRow();
        link.Set("userId", id);
        link.Set("roleId", Numbered("r", (i + k) % kRoles));
        link_rows.push_back({std::move(link), &links.Table()});
      }
    }
    db->Save(c, kProject, roles.TableName(), &role_rows);
    db->Save(c, kProject, users.TableName(), &user_rows);
    db->Save(c, kProject, links.TableName(), &link_rows);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

void Fetch(benchmark::State& state, const std::string& url, const std::string& token) {
  http_test::Options o;
  o.headers = {"x-request-project: " + kProject};
  if (!token.empty()) o.headers.push_back("Authorization: " + token);
  for (auto _ : state) {
    auto r = http_test::Fetch("GET", url, o);
    if (r.status != 200) {
      state.SkipWithError(("list answered " + std::to_string(r.status) + ": " + r.body).c_str());
      return;
    }
    benchmark::DoNotOptimize(r.body);
    state.counters["bytes"] = double(r.body.size());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UserListThroughService(benchmark::State& state) {
  if (!user_bench::HaveRedis(state)) return;
  World& w = TheWorld();
  Fetch(state, w.server->Url("/core/user"), w.root_token);
}
BENCHMARK(BM_UserListThroughService)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UserListBareBeastSQLite(benchmark::State& state) {
  if (!user_bench::HaveRedis(state)) return;
  World& w = TheWorld();
  Fetch(state, w.bare->Url("/core/user"), {});
}
BENCHMARK(BM_UserListBareBeastSQLite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
