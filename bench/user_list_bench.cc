// GET "/core/user" of a project with 100 users holding two roles each (and its
// administrator), as the root user through the whole chain (loopback HTTP, token check,
// handler, user logic, store on SQLite), beside a bare Beast handler on the same loopback
// answering the same page from the sqlite3 C API with the statements the service runs for
// it, each prepared once. The page projects "roles": each user's id, name and roles (id and name).
// Both are fetched alike, one kept-alive connection each; the throughput ratio is the
// chain's share, measured in alternating rounds by BM_UserListServiceOverBare. The
// "statements" counter is the statements one page runs (the service's counted from its SQL
// log); USER_LIST_BENCH_SQL=1 logs every statement of the run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
#include <unistd.h>

#include "bench/bare_beast.h"
#include "bench/user_bench_support.h"
#include "core/user/logic_impl.h"
#include "core/user/module.h"
#include "core/user/reads.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"
#include "lib/db/sqlite_files.h"
#include "lib/entity/kinds.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/redis/address.h"
#include "lib/redis/client.h"

namespace {

const std::string kProject = "userlistbench";
constexpr int kUsers = 100;
constexpr int kRoles = 5;
// The page: the default user columns with each user's roles.
constexpr char kPageQuery[] = R"({"project":{"roles":1}})";
constexpr char kPagePath[] = "/core/user?query=%7B%22project%22%3A%7B%22roles%22%3A1%7D%7D";

class Routes : public http::IRouter {
 public:
  Routes(std::shared_ptr<user::handler::User> users, std::shared_ptr<user::handler::User> apps)
      : module_(std::move(users), std::move(apps), false) {}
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

// The statements the service runs for the page, in its order: the check for rows without
// "disabled", the project settings, the department-type models, then the users' ids and
// names, the role links of the page's users and the roles they name.
constexpr const char* kPageStatements[] = {
    R"(SELECT count(*) FROM "user" WHERE "disabled" IS NULL)",
    R"(SELECT * FROM "setting")",
    R"(SELECT "schema","id","title" FROM "table" WHERE "function" like '%dataAuth%')",
};
constexpr char kUserPage[] = R"(SELECT "id","name" FROM "user" WHERE "type" IS NULL)";
constexpr char kRoleLinks[] = R"(SELECT "userId","roleId" FROM "user_role" WHERE "userId" in )";
constexpr char kRolesOfLinks[] = R"(SELECT "id","name" FROM "role" WHERE "id" in )";

// "(?,?,...)" for n values.
std::string Placeholders(size_t n) {
  std::string out = "(";
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out + ")";
}

// A read-only connection keeping its statements by text, each prepared once and reset
// after every run (as the service's connections keep theirs).
class BareDb {
 public:
  explicit BareDb(const std::string& path) { sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr); }
  ~BareDb() {
    for (auto& [text, st] : statements_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  BareDb(const BareDb&) = delete;
  BareDb& operator=(const BareDb&) = delete;

  sqlite3_stmt* Statement(const std::string& sql) {
    sqlite3_stmt*& st = statements_[sql];
    if (st == nullptr) sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    return st;
  }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// Runs sql with the texts bound in order, calling row for every result row.
template <class F>
void Each(BareDb& db, const std::string& sql, const std::vector<std::string>& texts, F&& row, int* statements) {
  sqlite3_stmt* st = db.Statement(sql);
  for (size_t i = 0; i < texts.size(); ++i) {
    sqlite3_bind_text(st, int(i + 1), texts[i].data(), int(texts[i].size()), SQLITE_STATIC);
  }
  while (sqlite3_step(st) == SQLITE_ROW) row(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  ++*statements;
}

std::string BareList(BareDb& db, int64_t* count, int* statements) {
  for (const char* sql : kPageStatements) {
    Each(db, sql, {}, [](sqlite3_stmt* st) { benchmark::DoNotOptimize(RowOf(st)); }, statements);
  }
  json::array list;
  std::vector<std::string> ids;
  Each(db, kUserPage, {}, [&](sqlite3_stmt* st) {
    ids.push_back(Text(st, 0));
    list.push_back(RowOf(st));
  }, statements);
  std::unordered_map<std::string, std::vector<std::string>> roles_of;
  std::vector<std::string> role_ids;
  if (!ids.empty()) {
    Each(db, std::string(kRoleLinks) + Placeholders(ids.size()), ids, [&](sqlite3_stmt* st) {
      const json::object link = RowOf(st);
      std::string role(link.at("roleId").as_string());
      if (std::find(role_ids.begin(), role_ids.end(), role) == role_ids.end()) role_ids.push_back(role);
      roles_of[std::string(link.at("userId").as_string())].push_back(std::move(role));
    }, statements);
  }
  std::unordered_map<std::string, json::object> roles;
  if (!role_ids.empty()) {
    Each(db, std::string(kRolesOfLinks) + Placeholders(role_ids.size()), role_ids,
         [&](sqlite3_stmt* st) { roles.emplace(Text(st, 0), RowOf(st)); }, statements);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    json::array own;
    for (const auto& r : roles_of[ids[i]]) {
      if (auto it = roles.find(r); it != roles.end()) own.push_back(it->second);
    }
    list[i].as_object()["roles"] = std::move(own);
  }
  *count = int64_t(list.size());
  return json::Marshal(list);
}

// The page as the handler asks the user logic for it.
user::store::UserDocs Page(const user::logic::User& users) {
  db::QueryOption option = db::QueryOption::FromJson(json::Parse(kPageQuery));
  option.filter["type"] = nullptr;
  user::logic::Caller root;
  root.user_id = "admin";
  return users.QueryV2(ctx::Context(), kProject, root, std::move(option));
}

struct World {
  std::string dir = (std::filesystem::temp_directory_path() / ("user-list-bench-" + std::to_string(getpid()))).string();
  std::shared_ptr<db::Client> db;
  std::shared_ptr<redisdb::Client> redis;
  auth::MirroredAuth mirrored;
  std::shared_ptr<auth::JWTAuth> tokens;
  std::unique_ptr<http_test::EngineServer> server;
  std::unique_ptr<bench_beast::BareServer> bare;
  std::atomic<int> bare_statements{0};  // of the last page the bare server answered
  std::shared_ptr<user::logic::User> users;
  std::string root_token;
  int service_statements = 0;

  World() {
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/core.db";
    db = user_bench::SQLiteClient(path, std::getenv("USER_LIST_BENCH_SQL") ? 4 : 1);
    redis = user_bench::TestRedis();
    settings::JWTAuth jwt;
    jwt.signing_key = "user-list-bench-key";
    // As the service builds it on one Redis node: the blacklist and the session marks
    // answered from memory while their subscriptions are current.
    mirrored = auth::NewMirroredAuth(redis, jwt, redisdb::ParseAddress(std::getenv("CORE_TEST_REDIS")), {});
    tokens = mirrored.auth;
    while (!mirrored.current()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    user::logic::Settings ls;
    ls.root_user = "admin";
    ls.password_cost = {.memory_kib = 64, .iterations = 1, .parallelism = 1};
    users = std::make_shared<user::logic::User>(ls, user_bench::UserDeps(db, redis, tokens));
    users->RegisterAdmin(ctx::Context(), kProject, "127.0.0.1", json::Parse(R"({"password":"s3cret"})").as_object());
    Load();
    service_statements = CountServiceStatements(path, ls);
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
    // Its one thread is the only user of the connection.
    bare = std::make_unique<bench_beast::BareServer>(
        [this, db = std::make_shared<BareDb>(path)](const std::string&, const std::string&) {
          bench_beast::Answer a;
          int statements = 0;
          a.body = BareList(*db, &a.count, &statements);
          bare_statements = statements;
          return a;
        });
  }
  ~World() {
    bare.reset();
    server.reset();
    mirrored.stop();
    redis->Del({kProject + "/login"});
    db->Close();
    std::filesystem::remove_all(dir);
  }

  // The project's header, and the root user's token for the service.
  std::vector<std::string> Headers(bool with_token) const {
    std::vector<std::string> h = {"x-request-project: " + kProject};
    if (with_token) h.push_back("Authorization: " + root_token);
    return h;
  }

  // The statements of one page in the service: a second client on the file logs every
  // statement to memory while the user logic answers the page (the second answer: the first
  // also marks the rows written without "disabled").
  int CountServiceStatements(const std::string& path, const user::logic::Settings& ls) {
    auto logged = user_bench::SQLiteClient(path, 4);
    const user::logic::User users(ls, user_bench::UserDeps(logged, redis, tokens));
    const auto page = [&] { benchmark::DoNotOptimize(Page(users)); };
    page();
    const logger::Logger before = logger::Default();
    auto writer = std::make_shared<logger::MemoryWriter>();
    logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
    page();
    logger::SetDefault(before);
    logged->Close();
    int statements = 0;
    for (const auto& line : writer->Lines()) statements += line.find("ms] ") != std::string::npos;
    return statements;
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

// Fetches the page every iteration; statements() is read once the pages are answered.
void Fetch(benchmark::State& state, bench_beast::Client& client, const std::function<int()>& statements) {
  for (auto _ : state) {
    if (!client.Call(state)) return;
  }
  state.counters["bytes"] = double(client.last().body.size());
  state.counters["statements"] = statements();
  state.SetItemsProcessed(state.iterations());
}

void BM_UserListThroughService(benchmark::State& state) {
  if (!user_bench::HaveRedis(state)) return;
  World& w = TheWorld();
  bench_beast::Client client("GET", w.server->Url(kPagePath), w.Headers(true));
  Fetch(state, client, [&] { return w.service_statements; });
}
BENCHMARK(BM_UserListThroughService)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UserListBareBeastSQLite(benchmark::State& state) {
  if (!user_bench::HaveRedis(state)) return;
  World& w = TheWorld();
  bench_beast::Client client("GET", w.bare->Url(kPagePath), w.Headers(false));
  Fetch(state, client, [&] { return w.bare_statements.load(); });
}
BENCHMARK(BM_UserListBareBeastSQLite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two servers in alternating rounds, so that a change in the machine's other load
// falls on both alike: pages per second of each and "service_over_bare", the chain's share.
void BM_UserListServiceOverBare(benchmark::State& state) {
  if (!user_bench::HaveRedis(state)) return;
  World& w = TheWorld();
  bench_beast::Client service("GET", w.server->Url(kPagePath), w.Headers(true));
  bench_beast::Client bare("GET", w.bare->Url(kPagePath), w.Headers(false));
  bench_beast::Alternate(state, service, bare, 40, 50);
}
BENCHMARK(BM_UserListServiceOverBare)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The same page without HTTP: the user logic in process, and the bare statements on a
// connection of their own; what the two rows above add to these is the HTTP exchange and,
// for the service, the token check.
void BM_UserListLogicInProcess(benchmark::State& state) {
  if (!user_bench::HaveRedis(state)) return;
  World& w = TheWorld();
  for (auto _ : state) benchmark::DoNotOptimize(Page(*w.users));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserListLogicInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UserListBareStatements(benchmark::State& state) {
  if (!user_bench::HaveRedis(state)) return;
  World& w = TheWorld();
  BareDb db(db::SqliteProjectFile(w.dir + "/core.db", kProject));
  int64_t count = 0;
  int statements = 0;
  for (auto _ : state) benchmark::DoNotOptimize(BareList(db, &count, &statements));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserListBareStatements)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
