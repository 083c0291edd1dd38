// Instances of the service on one database and one Redis: what the record writes read from
// their process caches (the model, the log settings, the acting user) follows a change made on another
// instance once its notice has arrived (Redis answers the publisher before the subscriber
// has read the message, so the tests wait for the notice, not for the clock); while an
// instance's subscription is cut it reads through, and once it is back it keeps again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app/config.h"
#include "core/app/served_test_support.h"
#include "core/model/reads.h"
#include "core/user/face/acting_users.h"
#include "lib/cache/change_notices.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/entity/kinds.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"
#include "lib/testing/tcp_proxy.h"

namespace app {
namespace {

const std::set<std::string> kModules = {"变更通知", "路由", "设置", "设置接口", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储",
                                        "用户存储", "记录读取", "用户", "角色", "数据权限", "模型", "数据查询",
                                        "数据写入", "数据接口"};

// An ordinary user changes only his own records; root and administrators change any.
constexpr const char* kModel = R"({"id":"pumps","title":"Pumps","permission":{"edit":{"permissionLimit":["self"]}},"schema":{"properties":{
    "name":{"type":"string"},"level":{"type":"number"}}}})";

// One instance: its own SQL client and modules; its notices subscribe at `notices_at`.
struct Instance {
  Instance(const settings::Gorm& db_settings, const std::string& redis, const std::string& notices_at)
      : db(db::NewClient(db_settings)),
        served(db, redisdb::NewClient(redisdb::testing::SingleNode(redis)), nullptr, kModules, "root",
               [&](config::Config& c) { c.app.redis.addrs = {notices_at}; }) {}
  ~Instance() { db->Close(); }

  cache::ChangeNotices& notices() { return *served.graph->Use<cache::ChangeNotices>(); }
  http_test::Reply Call(const std::string& project, const std::string& method, const std::string& path,
                        std::string body) {
    return Send(project, method, path, std::move(body), served.TokenOf(project, "root"));
  }
  http_test::Reply Send(const std::string& project, const std::string& method, const std::string& path,
                        std::string body, const std::string& token) {
    http_test::Options o;
    o.headers = {"x-request-project: " + project, "Content-Type: application/json", "Authorization: Bearer " + token};
    o.body = std::move(body);
    return http_test::Fetch(method, served.http->Url(path), o);
  }

  std::shared_ptr<db::Client> db;
  testing::ServedModules served;
};

// Waits (generously) for `done`.
bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
bool Becomes(cache::ChangeNotices& notices, bool current) {
  return Eventually([&] { return notices.current() == current; });
}

class ChangeNoticesTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    REQUIRE_SERVER(redis_, "CORE_TEST_REDIS");
    a_ = std::make_unique<Instance>(settings_, redis_, redis_);
    b_ = std::make_unique<Instance>(settings_, redis_, redis_);
    client_->CreateDB(project_);
    // root, and "u1", an administrator through his role
    std::vector<db::Record> users = {
        {entity::UserSchema().ToEntity(json::object{{"id", "root"}, {"name", "root"}}), &entity::UserSchema().Table()},
        {entity::UserSchema().ToEntity(json::object{{"id", "u1"}, {"name", "u1"}, {"password", "stored-hash"}}),
         &entity::UserSchema().Table()}};
    client_->Save(c_, project_, entity::UserSchema().TableName(), &users);
    std::vector<db::Record> role = {{entity::RoleSchema().ToEntity(json::object{{"id", "admins"}, {"name", "超级管理员"}}),
                                     &entity::RoleSchema().Table()}};
    client_->Save(c_, project_, entity::RoleSchema().TableName(), &role);
    entity::Row link = entity::UserRole().NewRow();
    link.Set("userId", std::string("u1"));
    link.Set("roleId", std::string("admins"));
    std::vector<db::Record> links = {{link, &entity::UserRole().Table()}};
    client_->Save(c_, project_, entity::UserRole().TableName(), &links);
    const auto& settings = entity::SettingSchemaNoStruct();
    client_->UpdateTable(c_, project_, settings.TableName(), settings.Table());
    client_->UpdateTable(c_, project_, entity::LogSchema().TableName(), entity::LogSchema().Table());
    const json::object def = json::Parse(kModel).as_object();
    std::vector<db::Record> row = {{entity::TableSchema().ToEntity(def), &entity::TableSchema().Table()}};
    client_->Save(c_, project_, "table", &row);
    a_->served.graph->Use<model::store::RecordLayouts>()->WidenRecordTable(project_, "pumps", def);
    ASSERT_TRUE(Becomes(a_->notices(), true));
    ASSERT_TRUE(Becomes(b_->notices(), true));
  }
  void TearDown() override {
    relayed_.reset();
    b_.reset();
    a_.reset();
    proxy_.reset();
    EngineTest::TearDown();
  }

  int64_t Logged(const std::string& type) {
    db::QueryOption q;
    q.filter = json::object{{"type", type}};
    return client_->Count(c_, project_, entity::LogSchema().TableName(), q);
  }
  // A change of record `id` on instance `on` (B unless given), and whether it was logged.
  bool ChangeLoggedOnB(const std::string& id, int level, Instance* on = nullptr) {
    const int64_t before = Logged("表记录修改");
    const auto r = (on ? on : b_.get())
                       ->Call(project_, "PATCH", "/core/t/pumps/d/" + id, R"({"level":)" + std::to_string(level) + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    return Logged("表记录修改") > before;
  }
  // The rule set on A; unless another instance is named, once B has heard its notice.
  void SaveRuleOnA(bool saved, Instance* hearing = nullptr) {
    const Mark mark = hearing ? Mark{} : MarkOn(*b_, cache::kSettingKind, "");
    const auto r = a_->Call(project_, "PATCH", "/core/setting",
                            std::string(R"({"logSaveRule":{"表记录修改":)") + (saved ? "true" : "false") + "}}");
    ASSERT_EQ(r.status, 200) << r.body;
    if (hearing == nullptr) {
      ASSERT_TRUE(Dropped(mark));
    }
  }
  // A change of record r1 by u1 on `on`: an administrator may, an ordinary user without
  // a grant of the model may not.
  int U1ChangesOn(Instance& on, int level, const std::string& token = {}) {
    return on.Send(project_, "PATCH", "/core/t/pumps/d/r1", R"({"level":)" + std::to_string(level) + "}",
                   token.empty() ? on.served.TokenOf(project_, "u1") : token)
        .status;
  }
  // A change of u1 made by root on A, once `hearing` (B unless given) has heard its notice.
  void ChangeU1OnA(const std::string& change, Instance* hearing = nullptr) {
    Instance& i = hearing ? *hearing : *b_;
    const Mark mark = hearing ? Mark{} : MarkOn(i, cache::kUserKind, "u1");
    const auto r = a_->Call(project_, "PATCH", "/core/user/u1", change);
    ASSERT_EQ(r.status, 200) << r.body;
    if (hearing == nullptr) {
      ASSERT_TRUE(Dropped(mark));
    }
  }
  // C: an instance subscribed through a relay that can cut it off, with record r1 written.
  void StartRelayed() {
    proxy_ = std::make_unique<testing_support::TcpProxy>(redis_);
    relayed_ = std::make_unique<Instance>(settings_, redis_, proxy_->address());
    ASSERT_TRUE(Becomes(relayed_->notices(), true));
    ASSERT_EQ(relayed_->Call(project_, "POST", "/core/t/pumps/d", R"({"id":"r1","name":"n"})").status, 200);
  }
  // A mark kept in an instance's cache under (kind, id) of this test's project, in a form
  // of its own: gone once a notice naming them was handed over there. Notices of other
  // projects (other tests publish on the same channel) leave it.
  struct Mark {
    Instance* on = nullptr;
    std::string project, kind, id;
  };
  static bool MarkRead(const Mark& m) {
    bool read = false;
    m.on->notices().Get<int>(m.project, m.kind, m.id, "mark", [&] {
      read = true;
      return 0;
    });
    return read;
  }
  Mark MarkOn(Instance& i, std::string_view kind, std::string_view id) {
    Mark m{&i, project_, std::string(kind), std::string(id)};
    // Read until kept: a notice of this project still on its way drops what raced it.
    EXPECT_TRUE(Eventually([&] {
      MarkRead(m);
      return !MarkRead(m);
    }));
    return m;
  }
  static bool Dropped(const Mark& m) {
    return Eventually([&] { return MarkRead(m); });
  }

  std::string redis_;
  std::unique_ptr<testing_support::TcpProxy> proxy_;
  std::unique_ptr<Instance> a_, b_;
  std::unique_ptr<Instance> relayed_;  // subscribed through proxy_
};

// The model: B keeps it after its first write; once A makes it a device model, B's next
// create of a second record under a name taken is refused as a device's.
TEST_P(ChangeNoticesTest, AModelChangedOnOneInstanceIsReadByTheNextWriteOnTheOther) {
  ASSERT_EQ(b_->Call(project_, "POST", "/core/t/pumps/d", R"({"id":"r1","name":"same"})").status, 200);
  ASSERT_EQ(b_->Call(project_, "POST", "/core/t/pumps/d", R"({"id":"r2","name":"same"})").status, 200);
  ASSERT_GT(b_->notices().size(), 0u);
  const Mark mark = MarkOn(*b_, cache::kModelKind, "pumps");
  const auto changed = a_->Call(project_, "PATCH", "/core/t/schema/pumps", R"({"function":["device"]})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  ASSERT_TRUE(Dropped(mark));
  const auto third = b_->Call(project_, "POST", "/core/t/pumps/d", R"({"id":"r3","name":"same"})");
  EXPECT_NE(third.status, 200) << third.body;
}

// The log settings: a save rule set on A keeps B's next change out of the log.
TEST_P(ChangeNoticesTest, LogSettingsChangedOnOneInstanceHoldForTheOthersNextWrite) {
  ASSERT_EQ(b_->Call(project_, "POST", "/core/t/pumps/d", R"({"id":"r1","name":"n"})").status, 200);
  EXPECT_TRUE(ChangeLoggedOnB("r1", 1));  // the settings kept on B
  SaveRuleOnA(false);
  EXPECT_FALSE(ChangeLoggedOnB("r1", 2));
  SaveRuleOnA(true);
  EXPECT_TRUE(ChangeLoggedOnB("r1", 3));
}

// An instance whose subscription is cut (a relay between it and Redis) reads the rule for
// every write and keeps nothing; once it is back it keeps again and follows the next
// change once the relay has handed the notice over.
TEST_P(ChangeNoticesTest, AnInstanceWithoutItsSubscriptionReadsThroughAndKeepsAgainOnceBack) {
  ASSERT_NO_FATAL_FAILURE(StartRelayed());
  Instance& c = *relayed_;
  EXPECT_TRUE(ChangeLoggedOnB("r1", 1, &c));

  proxy_->Cut();
  ASSERT_TRUE(Becomes(c.notices(), false));
  SaveRuleOnA(false, &c);  // C hears nothing of it
  EXPECT_FALSE(ChangeLoggedOnB("r1", 2, &c));
  SaveRuleOnA(true, &c);
  EXPECT_TRUE(ChangeLoggedOnB("r1", 3, &c));
  EXPECT_EQ(c.notices().size(), 0u);  // nothing kept while not current

  proxy_->Resume();
  ASSERT_TRUE(Becomes(c.notices(), true));
  EXPECT_TRUE(ChangeLoggedOnB("r1", 4, &c));
  EXPECT_GT(c.notices().size(), 0u);
  const Mark mark = MarkOn(c, cache::kSettingKind, "");
  SaveRuleOnA(false, &c);
  ASSERT_TRUE(Dropped(mark));
  EXPECT_FALSE(ChangeLoggedOnB("r1", 5, &c));
}

// The acting user: B keeps u1 as an administrator after his first change; once A takes
// his role away, B's next change by him is refused; once A disables him, the row B's
// record road reads of him says so.
TEST_P(ChangeNoticesTest, AUsersRoleRemovedOrTheUserDisabledOnOneInstanceHoldsForTheOthersNextRequest) {
  ASSERT_EQ(b_->Call(project_, "POST", "/core/t/pumps/d", R"({"id":"r1","name":"n"})").status, 200);
  ASSERT_EQ(U1ChangesOn(*b_, 1), 200);
  ASSERT_EQ(U1ChangesOn(*b_, 2), 200);  // from what B keeps
  const auto& acting = *b_->served.graph->Use<user::face::ActingUsers>();
  const auto before = acting.Get(c_, project_, "u1");
  EXPECT_TRUE(before->admin);
  EXPECT_EQ(acting.Get(c_, project_, "u1"), before);  // kept
  EXPECT_FALSE(before->row.values.contains("password"));

  ChangeU1OnA(R"({"roles":[]})");
  EXPECT_NE(U1ChangesOn(*b_, 3), 200);
  EXPECT_FALSE(acting.Get(c_, project_, "u1")->admin);

  ChangeU1OnA(R"({"disabled":true})");
  EXPECT_EQ(acting.Get(c_, project_, "u1")->row.Get("disabled"), entity::Value(true));
}

// While C's subscription is cut it reads u1 for every request: his role taken away on A
// holds for C's next change; once back, C keeps him again and hears the next change.
TEST_P(ChangeNoticesTest, AnInstanceWithoutItsSubscriptionReadsTheActingUserThrough) {
  ASSERT_NO_FATAL_FAILURE(StartRelayed());
  Instance& c = *relayed_;
  ASSERT_EQ(U1ChangesOn(c, 1), 200);

  proxy_->Cut();
  ASSERT_TRUE(Becomes(c.notices(), false));
  ChangeU1OnA(R"({"roles":[]})", &c);  // C hears nothing of it
  EXPECT_NE(U1ChangesOn(c, 2), 200);
  ChangeU1OnA(R"({"roles":[{"id":"admins"}]})", &c);
  EXPECT_EQ(U1ChangesOn(c, 3), 200);
  EXPECT_EQ(c.notices().size(), 0u);

  proxy_->Resume();
  ASSERT_TRUE(Becomes(c.notices(), true));
  ASSERT_EQ(U1ChangesOn(c, 4), 200);
  EXPECT_GT(c.notices().size(), 0u);
  const Mark mark = MarkOn(c, cache::kUserKind, "u1");
  ChangeU1OnA(R"({"roles":[]})", &c);
  ASSERT_TRUE(Dropped(mark));
  EXPECT_NE(U1ChangesOn(c, 5), 200);
}

INSTANTIATE_TEST_SUITE_P(Engines, ChangeNoticesTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace app
