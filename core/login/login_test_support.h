// The login routes over loopback HTTP for the tests: SQLite in process and the Redis test
// server, the real user reads, settings, operation log and login context (its model,
// record and dashboard neighbours empty), and a clock the test moves. Several service
// instances may share the database and Redis.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/oplog/face/writer.h"
#include "lib/db/factory.h"
#include "core/auth/logic.h"
#include "core/dashboard/reads.h"
#include "core/flow/logic.h"
#include "core/login/module.h"
#include "core/oplog/logic.h"
#include "core/permission/logic.h"
#include "core/setting/reads.h"
#include "core/user/reads.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_authority.h"
#include "lib/background/executor.h"
#include "lib/auth/token_check.h"
#include "lib/cache/login_info.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/answer_code.h"
#include "lib/testing/http_client.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace login::testing {

using ::testing_support::Doc;

// The login context's neighbours with nothing in them.
class NoModels : public permission::logic::ModelReads {
 public:
  std::vector<json::object> GetDeptTypeTable(const ctx::Context&, const std::string&) const override { return {}; }
  std::vector<json::object> Query(const ctx::Context&, const std::string&, db::QueryOption) const override {
    return {};
  }
  // Answers a total of 0 and leaves the output vector as the caller passed it.
  int64_t QueryDynamic(const ctx::Context&, const std::string&, db::QueryOption&, const json::object&,
                       std::vector<json::object>*) const override {
    return 0;
  }
  json::object GetDynamic(const ctx::Context&, const std::string&, const std::string&) const override { return {}; }
};
// The settings logic with its reads counted.
class CountedSettings : public setting::store::SettingRows {
 public:
  // Wraps the real reads: each answer still comes from the inner object, so counting does not
  // change what the service sees.
  explicit CountedSettings(std::shared_ptr<const setting::store::SettingRows> inner) : inner_(std::move(inner)) {}
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project) const override {
    // Counted before the read, so one that throws is counted too.
    ++reads;
    return inner_->Query(c, project);
  }
  // Mutable because Query is const, and atomic because a request may be served on another thread
  // than the test that loads the count.
  mutable std::atomic<int> reads{0};

 private:
  std::shared_ptr<const setting::store::SettingRows> inner_;
};

class NoRecords : public permission::logic::StoredRecords {
 public:
  std::vector<json::object> Query(const ctx::Context&, const std::string&, const std::string&,
                                  db::QueryOption) const override {
    return {};
  }
};
class NoDashboards : public permission::logic::DashboardReads {
 public:
  std::vector<entity::Row> Query(const ctx::Context&, const std::string&, db::QueryOption) const override {
    return {};
  }
};
// The "{project}:loginInfo" hash of the user cache.
class LoginInfo : public permission::logic::LoginCache {
 public:
  explicit LoginInfo(std::shared_ptr<redisdb::Client> redis) : redis_(std::move(redis)) {}
  // Uses the same cache function as the tests do, so a test that calls cache::GetLogin sees what
  // the service stored.
  json::object GetLogin(const ctx::Context& c, const std::string& project, const std::string& user) const override {
    return cache::GetLogin(c, *redis_, project, user);
  }
  void SetLogin(const ctx::Context& c, const std::string& project, const std::string& user,
                const json::object& info) const override {
    cache::SetLogin(c, *redis_, project, user, info);
  }

 private:
  std::shared_ptr<redisdb::Client> redis_;
};

// Records the login flows started, for a test to wait for.
class RecordedFlows : public flow::logic::Triggers {
 public:
  // The interface requires this trigger and the next; they do nothing, so only login flows are
  // recorded.
  void TriggerTableModifyFlow(const ctx::Context&, const std::string&, const std::string&, const std::string&,
                              const json::object&) const override {}
  void TriggerExtModifyFlow(const ctx::Context&, const std::string&, const std::string&, const std::string&,
                            json::object&, const json::object&, std::string_view, const std::string&) const override {}
  // Called on the thread the login started for its flow, hence the lock. Only the data is kept;
  // context, project and departments are dropped.
  void TriggerLoginFlow(const ctx::Context&, const std::string&, const json::object& data,
                        const std::map<std::string, std::set<std::string>>&) const override {
    std::lock_guard lock(mu_);
    started_.push_back(data);
    cv_.notify_all();
  }
  // Waits (many seconds at most) until `n` flows started; answers them.
  std::vector<json::object> WaitFor(size_t n) const {
    std::unique_lock lock(mu_);
    // The condition is checked before waiting and after each wake-up, so a flow that already
    // started is not missed. Running out of time is no error here: the list is then shorter than
    // n, and the caller has to check its size before indexing.
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return started_.size() >= n; });
    // Copied while the lock is held, so a flow starting later does not change the caller's list.
    return started_;
  }

 private:
  // Mutable, as are the two below, because the trigger methods that use them are const.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<json::object> started_;
};

// Mounts the login module under "/core", which gives the tests their paths such as
// "/core/auth/login".
class Routes : public http::IRouter {
 public:
  explicit Routes(std::shared_ptr<const handler::Auth> handler) : module_(std::move(handler)) {}
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup core = e.Group("/core");
    module_.AddRoutes(core);
  }

 private:
  Module module_;
};

// SetUp creates what all instances share: database, Redis client, token authority and recorded
// flows. Start builds a service instance over these and may be called again for another. The clock
// is shared as well, so Advance moves time for each of them at once.
class LoginTest : public db::testing::EngineTest {
 protected:
  static constexpr const char* kRoot = "root";

  // One running instance of the service: its own logic objects and server.
  struct Instance {
    // The object the server's handler was given, so a test can also call it directly, without
    // HTTP.
    std::shared_ptr<logic::Auth> auth;
    std::unique_ptr<http_test::EngineServer> server;
  };

  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    client_->CreateDB(project_);
    // The settings table is not in this list; SaveSettings prepares it on each call.
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::DeptSchema(), &entity::LogSchema(),
                                       &entity::DashboardSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    jwt_.signing_key = "login-test-key";
    jwt_.redis_prefix = redisdb::testing::TestKey("blacklist:");
    // The lifetime in seconds where a project sets none. The tests' 7200 and 7201 are built on it
    // and have to change with it.
    jwt_.expired = 7200;
    // Needs redis_ and jwt_ filled in. It gets the movable clock, so advancing time ages the
    // tokens too.
    tokens_ = auth::NewAuth(redis_, jwt_, Clock());
    flows_ = std::make_shared<RecordedFlows>();
    // Comes last, because Start hands out the members set above.
    main_ = Start();
  }

  void TearDown() override {
    // The server goes first, so that it no longer writes keys while they are collected and
    // deleted.
    main_ = {};
    // Null when SetUp ended before it connected to Redis.
    if (redis_) {
      std::vector<std::string> keys;
      // The first pattern finds keys such as "{project}:loginInfo", the second is the exact name
      // of the session hash. The "authToken" hash matches neither, so a test that writes it
      // removes its own field.
      for (const char* pattern : {":*", "/login"}) {
        auto reply = redis_->Do({"KEYS", project_ + pattern});
        for (const auto& k : reply.elements) keys.push_back(k.str);
      }
      // Redis answers DEL without a key with an error.
      if (!keys.empty()) redis_->Del(keys);
    }
    EngineTest::TearDown();
  }

  util::timex::Clock Clock() {
    // The offset is read on each call and not when the clock is made, so objects built earlier
    // follow a later Advance. The closure points to the fixture and must not outlive it.
    return [this] { return util::timex::SystemNow() + std::chrono::seconds(offset_.load()); };
  }
  int64_t NowUnix() {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock()().time_since_epoch()).count();
  }
  // Moves add up and may be negative: 7201 followed by -7201 is the real time again.
  void Advance(int64_t seconds) { offset_ += seconds; }
  // The service's limits of the instances started next, and the waits they asked for.
  settings::LoginLock lock_;
  std::vector<std::chrono::milliseconds> pauses_;

  // A new instance over the same database and Redis; `trusted` lists its proxies.
  Instance Start(std::vector<std::string> trusted = {}, std::shared_ptr<const frame::Projects> projects = nullptr) {
    auto users = user::store::NewReads(client_);
    permission::logic::Deps td;
    td.db = client_;
    td.users = users;
    td.models = std::make_shared<NoModels>();
    td.records = std::make_shared<NoRecords>();
    td.dashboards = std::make_shared<NoDashboards>();
    td.settings = setting::store::NewSettingRows(client_);
    td.login_cache = std::make_shared<LoginInfo>(redis_);
    td.root_user = kRoot;
    td.clock = Clock();
    logic::Settings s;
    s.root_user = kRoot;
    s.jwt = jwt_;
    // Small values keep each password hash cheap, as many tests log in several times.
    s.password_cost = {.memory_kib = 64, .iterations = 1, .parallelism = 1};
    // Copied here, so a test has to change lock_ before it calls Start.
    s.lock = lock_;
    logic::Deps d;
    // The wait is recorded and not slept, so a delay the service asks for costs the test no time.
    d.pause = [this](std::chrono::milliseconds wait) { pauses_.push_back(wait); };
    d.users = users;
    d.user_rows = user::store::NewLoginRows(client_);
    d.redis = redis_;
    d.limits = std::make_shared<auth::store::LoginLimit>(redis_);
    d.tokens = tokens_;
    // Only the login logic reads through the counter; the permission logic above has the uncounted
    // reads. Each Start replaces settings_reads_, so it belongs to the newest instance.
    settings_reads_ = std::make_shared<CountedSettings>(td.settings);
    d.settings = settings_reads_;
    d.table_data = permission::logic::NewTableData(td);
    d.log = oplog::logic::NewWriter(client_, oplog::logic::NewLog(client_), nullptr);
    d.background = background_;
    d.dashboards = dashboard::store::NewReads(client_);
    d.flows = flows_;
    // Without a list from the test the service runs with the single default project, for which the
    // tenant exchange is refused.
    d.projects = projects ? projects : frame::SingleProject();
    // Null unless the test set it before this call.
    d.credential_key = credential_key_;
    d.clock = Clock();
    Instance i;
    i.auth = std::make_shared<logic::Auth>(s, d);
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "debug";
    // Empty by default, and the instance then ignores X-Forwarded-For.
    hs.server.http.trusted_proxies = std::move(trusted);
    // The middleware checks with the same token authority the login logic issues from.
    auth::TokenCheck check{tokens_, kRoot, nullptr, nullptr};
    i.server = std::make_unique<http_test::EngineServer>(http::BuildEngine(
        hs, http::Http{std::make_shared<Routes>(std::make_shared<handler::Auth>(i.auth)), {auth::HttpTokenMiddleware(check)}},
        nullptr));
    return i;
  }

  // The fields have defaults and are filled by position, so a test may stop after the path. One
  // that needs headers must give the body too, empty if there is none.
  struct Request {
    std::string method = "POST";
    std::string path = "";
    std::string body = "";
    std::vector<std::string> headers = {};  // added to the project header
  };
  http_test::Reply Call(const Instance& at, const Request& r) {
    http_test::Options o;
    o.headers = {"x-request-project: " + project_, "Content-Type: application/json"};
    o.headers.insert(o.headers.end(), r.headers.begin(), r.headers.end());
    o.body = r.body;
    // An empty text means that no body is sent at all, not a body of length zero.
    o.has_body = !r.body.empty();
    return http_test::Fetch(r.method, at.server->Url(r.path), o);
  }
  http_test::Reply Call(const Request& r) { return Call(main_, r); }

  // A login with that password from a browser; `headers` add to the request.
  http_test::Reply LoginAs(const std::string& name, const std::string& password, std::vector<std::string> headers = {},
                           const Instance* at = nullptr) {
    json::object body{{"username", name}, {"password", password}};
    // A pointer, because a default argument cannot name the member main_; null stands for it.
    return Call(at ? *at : main_, {"POST", "/core/auth/login", json::Marshal(body), std::move(headers)});
  }

  // The business code of an error answer; 0 for a success.
  static int64_t CodeOf(const http_test::Reply& r) {
    // Only 200 and 204 count as success; the answer to any other status is read for its code.
    return r.status == 200 || r.status == 204 ? 0 : http_test::AnswerCode(r);
  }

  // Saves the user and then one link row per role. The role itself may be saved later, as the
  // tests do with r2.
  void SaveUser(const json::object& doc, const std::vector<std::string>& roles = {}) {
    std::vector<db::Record> rows{{entity::UserSchemaNoStruct().ToEntity(doc), &entity::UserSchemaNoStruct().Table()}};
    client_->Save(c_, project_, "user", &rows);
    std::vector<db::Record> links;
    for (const auto& role : roles) {
      entity::Row l = entity::UserRole().NewRow();
      l.Set("userId", std::string(doc.at("id").as_string()));
      l.Set("roleId", role);
      links.push_back({l, &entity::UserRole().Table()});
    }
    if (!links.empty()) client_->Save(c_, project_, "user_role", &links);
  }
  void SaveRole(const json::object& doc) {
    std::vector<db::Record> rows{{entity::RoleSchema().ToEntity(doc), &entity::RoleSchema().Table()}};
    client_->Save(c_, project_, "role", &rows);
  }
  // The project's one settings row (replaced by the next call).
  void SaveSettings(const json::object& doc) {
    const auto& kind = entity::SettingSchemaNoStruct();
    client_->UpdateTable(c_, project_, kind.TableName(), kind.Table());
    // Deleted before saving under the same fixed id, so a setting of the previous call does not
    // live on in the new row.
    client_->DeleteFilter(c_, project_, kind.TableName(), db::QueryOption::FromJson(json::object{{"filter", {{"id", "s1"}}}}));
    json::object row = doc;
    row["id"] = "s1";
    std::vector<db::Record> rows{{kind.ToEntity(row), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
  // Reads from the database through a reader of its own, independent of any instance.
  entity::Row StoredUser(const std::string& id) { return user::store::NewReads(client_)->Get(c_, project_, id); }
  int64_t CountLogs(const std::string& type) {
    db::QueryOption q;
    // Matches the whole type, so "登录成功" does not count failed logins.
    q.filter["type"] = type;
    return client_->Count(c_, project_, "log", q, &entity::LogSchema().Table());
  }

  settings::JWTAuth jwt_;
  std::shared_ptr<CountedSettings> settings_reads_;  // the login logic's settings reads
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<auth::JWTAuth> tokens_;
  std::shared_ptr<RecordedFlows> flows_;
  // The login flows start on it, as in the service.
  std::shared_ptr<background::Executor> background_ = std::make_shared<background::Executor>();
  std::shared_ptr<const entity::CredentialKey> credential_key_;
  // Atomic because the server's threads may read the clock while the test moves it.
  std::atomic<int64_t> offset_{0};
  // Declared after the members its clock and pause closures use, so it is destroyed before them.
  Instance main_;
};

// The login tests run on SQLite in process.
#define LOGIN_INSTANTIATE(suite)                                                                     \
  INSTANTIATE_TEST_SUITE_P(Engines, suite, ::testing::Values(::db::testing::EngineKind::kSQLite), \
                           ::db::testing::EngineName)

}  // namespace login::testing
