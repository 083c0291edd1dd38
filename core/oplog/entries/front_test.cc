// The log routes through the service's own modules on loopback HTTP, over each engine and
// a real Redis: what each reader sees of an entry with its records, the rewrites that need
// an administrator, the entries a caller writes in its own name, and the type catalogue.
#include <gtest/gtest.h>

#include <set>

#include "lib/db/factory.h"
#include "lib/redis/factory.h"
#include "core/app/served_test_support.h"
#include "lib/cache/login_info.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace oplog {
namespace {

json::value Doc(const std::string& text) { return json::Parse(text); }

class LogFrontTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    std::string redis_addr;
    REQUIRE_SERVER(redis_addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(redis_addr));
    client_->CreateDB(project_);
    served_ = std::make_unique<app::testing::ServedModules>(
        client_, redis_, nullptr,
        std::set<std::string>{"路由", "设置", "操作日志写入", "模型存储", "角色存储", "用户存储", "用户", "角色", "数据权限",
                              "操作日志"});

    Save(entity::UserSchema(), R"({"id":"adm","name":"adm","isSuper":true,"password":"hash-adm"})");
    Save(entity::UserSchema(), R"({"id":"bob","name":"bob","password":"hash-bob"})");
    Save(entity::UserSchema(), R"({"id":"cat","name":"cat","password":"hash-cat"})");
    Save(entity::TableSchema(), R"({"id":"m1","title":"泵站"})");
    // The record table of m1: any layout with an id and a name.
    const auto& records = entity::DeptSchema();
    std::vector<db::Record> rows{{records.ToEntity(Doc(R"({"id":"rec1","name":"一号泵"})").as_object()),
                                  &records.Table()}};
    client_->Save(c_, project_, "m1", &rows);

    Save(entity::LogSchema(), R"({"id":"e-filter","type":"表记录修改","remoteAddr":"1.1.1.1","user":{"id":"bob"},
        "table":{"id":"m1"},"tableData":{"id":"rec1"},"report":{"id":"rep-gone"},"warning":{"id":"w1"}})");
    Save(entity::LogSchema(), R"({"id":"e-perm","type":"表记录修改","remoteAddr":"1.1.1.1","user":{"id":"ghost"},
        "table":{"id":"m2"},"tableData":{"id":"r9"},"needPermission":"m2.view"})");
    Save(entity::LogSchema(), R"({"id":"e-plain","type":"登录成功","remoteAddr":"1.1.1.1","user":{"id":"cat"}})");
    Save(entity::LogSchema(), R"({"id":"e-hidden","type":"表记录删除","remoteAddr":"1.1.1.1","user":{"id":"adm"},
        "table":{"id":"m1"},"tableData":{"id":"rec-gone"}})");

    // The login contexts: bob's data filter names rec1 of m1, cat holds the table
    // permission of m2.
    cache::SetLogin(c_, *redis_, project_, "bob",
                    Doc(R"({"id":"bob","nodeInUser":[{"tableId":"m1","data":["rec1"],"all":false}]})"));
    cache::SetLogin(c_, *redis_, project_, "cat", Doc(R"({"id":"cat","tableFilterPermission":["m2.view"]})"));
  }
  void TearDown() override {
    served_.reset();
    if (redis_) redis_->Del({project_ + ":loginInfo"});
    EngineTest::TearDown();
  }

  void Save(const entity::Schema& kind, const std::string& doc) {
    std::vector<db::Record> rows{{kind.ToEntity(Doc(doc).as_object()), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }

  http_test::Reply Call(const std::string& method, const std::string& path, const std::string& user,
                        std::string body = "") {
    http_test::Options o;
    o.headers.push_back("x-request-project: " + project_);
    o.headers.push_back("Content-Type: application/json");
    if (!user.empty()) o.headers.push_back("Authorization: Bearer " + served_->TokenOf(project_, user));
    o.body = std::move(body);
    return http_test::Fetch(method, served_->http->Url(path), o);
  }
  static int64_t CodeOf(const http_test::Reply& r) {
    const json::value body = Doc(r.body);
    return body.is_object() && body.as_object().contains("code") ? body.at("code").to_number<int64_t>() : 0;
  }
  std::optional<json::object> Stored(const std::string& id) {
    db::Holder h{{}, &entity::LogSchema().Table()};
    db::QueryOption q;
    q.filter = json::object{{"id", id}};
    client_->FindFilter(c_, project_, "log", std::move(q), &h);
    if (h.rows.empty()) return std::nullopt;
    return entity::LogSchema().FromEntity(h.rows.front());
  }

  std::shared_ptr<redisdb::Client> redis_;
  std::unique_ptr<app::testing::ServedModules> served_;
};

TEST_P(LogFrontTest, EachReaderSeesTheEntriesItMay) {
  const std::set<std::string> all{"e-filter", "e-perm", "e-plain", "e-hidden"};
  struct Case {
    const char* user;
    std::set<std::string> visible;
  };
  const Case cases[] = {
      {"root", all},
      {"adm", all},
      {"bob", {"e-filter", "e-plain"}},  // through the data filter, and the entry without record
      {"cat", {"e-perm", "e-plain"}},    // through the table permission
  };
  for (const Case& tc : cases) {
    for (const std::string& id : all) {
      SCOPED_TRACE(std::string(tc.user) + " reads " + id);
      const auto r = Call("GET", "/core/log/" + id, tc.user);
      ASSERT_EQ(r.status, 200) << r.body;
      if (tc.visible.count(id)) {
        EXPECT_EQ(Doc(r.body).at("id"), json::value(id));
      } else {
        EXPECT_EQ(Doc(r.body), json::object()) << "an entry the reader may not see is an empty document";
      }
    }
  }
}

TEST_P(LogFrontTest, AnEntryReadsWithItsRecords) {
  const json::value entry = Doc(Call("GET", "/core/log/e-filter", "root").body);
  SCOPED_TRACE(json::Marshal(entry));
  EXPECT_EQ(entry.at("table").at("title"), "泵站");
  EXPECT_EQ(entry.at("tableData").at("name"), "一号泵");
  EXPECT_EQ(entry.at("user").at("name"), "bob");
  EXPECT_EQ(json::Marshal(entry).find("hash-"), std::string::npos) << "no password hash reaches a reader";
  EXPECT_EQ(entry.at("report"), Doc(R"({"id":"rep-gone"})")) << "a report that is gone is its id alone";
  EXPECT_EQ(entry.at("warning").at("id"), "w1") << "without the warning service: the id alone";

  const json::value gone = Doc(Call("GET", "/core/log/e-hidden", "root").body);
  EXPECT_FALSE(gone.as_object().contains("tableData")) << "a deleted record reads as none";
  const json::value ghost = Doc(Call("GET", "/core/log/e-perm", "root").body);
  EXPECT_FALSE(ghost.at("user").as_object().contains("name")) << "a deleted user reads as an empty record";
  EXPECT_FALSE(ghost.as_object().contains("tableData")) << "a model that is gone reads with no record";

  const auto missing = Call("GET", "/core/log/nope", "root");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(CodeOf(missing), 120050015);
}

TEST_P(LogFrontTest, RewritesNeedAnAdministrator) {
  struct Case {
    const char* method;
    const char* id;
    const char* user;
    int status;
    int64_t code;
  };
  const Case cases[] = {
      {"PATCH", "e-plain", "bob", 401, 0}, {"PUT", "e-plain", "bob", 401, 0}, {"DELETE", "e-plain", "cat", 401, 0},
      {"PATCH", "e-plain", "", 401, 0},
      {"PATCH", "nope", "adm", 200, 0},  // an unknown entry changes nothing
      {"PUT", "nope", "adm", 400, 120050015}, {"DELETE", "nope", "root", 400, 120050015},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.id + " by " + tc.user);
    const auto r = Call(tc.method, std::string("/core/log/") + tc.id, tc.user, R"({"message":"rewritten"})");
    EXPECT_EQ(r.status, tc.status) << r.body;
    if (tc.code) EXPECT_EQ(CodeOf(r), tc.code);
  }
  EXPECT_FALSE(Stored("e-plain")->contains("message")) << "refused rewrites changed nothing";
  EXPECT_FALSE(Stored("nope"));

  ASSERT_EQ(Call("PATCH", "/core/log/e-plain", "adm", R"({"message":"checked"})").status, 200);
  EXPECT_EQ(Stored("e-plain")->at("message"), "checked");
  EXPECT_EQ(Stored("e-plain")->at("type"), "登录成功") << "PATCH writes only what it sets";
  ASSERT_EQ(Call("PUT", "/core/log/e-plain", "adm", R"({"type":"用户登出","remoteAddr":"2.2.2.2"})").status, 200);
  EXPECT_FALSE(Stored("e-plain")->contains("message")) << "PUT writes every column";
  ASSERT_EQ(Call("DELETE", "/core/log/e-plain", "adm").status, 200);
  EXPECT_FALSE(Stored("e-plain"));
}

TEST_P(LogFrontTest, ACallerWritesEntriesInItsOwnName) {
  const std::string forged = R"({"type":"操作记录","user":{"id":"adm"},"time":"2001-01-01T00:00:00Z"})";
  const auto by_bob = Call("POST", "/core/log", "bob", forged);
  ASSERT_EQ(by_bob.status, 200) << by_bob.body;
  const auto stored = Stored(std::string(Doc(by_bob.body).at("InsertedID").as_string()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("user").at("id"), "bob") << "an ordinary caller cannot name another user";
  EXPECT_NE(std::string(stored->at("time").as_string()).substr(0, 4), "2001") << "nor a time of its own";
  EXPECT_EQ(stored->at("message"), "操作记录");

  const auto by_root = Call("POST", "/core/log", "root", forged);
  ASSERT_EQ(by_root.status, 200) << by_root.body;
  const auto kept = Stored(std::string(Doc(by_root.body).at("InsertedID").as_string()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->at("user").at("id"), "adm") << "the service's own identity writes for others";
}

TEST_P(LogFrontTest, TheTypeCatalogueNeedsNoToken) {
  http_test::Options o;
  const auto r = http_test::Fetch("GET", served_->http->Url("/core/log/type"), o);
  ASSERT_EQ(r.status, 200) << r.body;
  const json::value catalogue = Doc(r.body);
  const json::array& groups = catalogue.at("data").as_array();
  size_t entries = groups.size();
  for (const auto& g : groups) {
    if (const auto* children = g.as_object().if_contains("children")) entries += children->as_array().size();
  }
  EXPECT_EQ(groups.size(), 30u);
  EXPECT_EQ(entries, 125u);
  EXPECT_EQ(groups[11].at("value"), "数据分析Outer");
}

INSTANTIATE_TEST_SUITE_P(Engines, LogFrontTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace oplog
