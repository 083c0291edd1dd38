// Roles through the service's own modules on loopback HTTP and gRPC, over the test engine,
// real Redis and a real MQTT broker: status codes and bodies, rights, the change logs with
// their "logHandle" messages, and the Redis entries a change drops.
#include <gtest/gtest.h>

#include <set>

#include "api/api.pb.h"
#include "core/app/front_test_fixture.h"
#include "core/core.grpc.pb.h"
#include "core/role/store_test_support.h"
#include "lib/grpc/test_support.h"
#include "lib/mq/factory.h"
#include "lib/mq/mqtt_client.h"
#include "lib/mq/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/answer_code.h"
#include "lib/testing/http_client.h"
#include "lib/testing/pattern.h"

namespace role {
namespace {

// The query option as the "query" parameter of a list URL.
std::string QueryParam(std::string_view option) {
  // Letters and digits pass as they are and the other bytes are percent-escaped, so "{" becomes
  // %7B and the JSON's quotes, colons and brackets cannot break the URL.
  std::string out = "?query=";
  // Read as unsigned: std::isalnum is undefined for negative values, and a byte of 0x80 or more
  // would otherwise print as more than two hex digits.
  for (unsigned char ch : option) {
    if (std::isalnum(ch)) {
      out += static_cast<char>(ch);
    } else {
      // Room for "%", two hex digits and the closing zero that snprintf writes.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

// Serves the role modules over a fresh project per test and seeds the rows the tests count on.
// Every test runs once per engine named at the end, and reaches the service by HTTP through Call
// or by gRPC through stub_.
class RoleFrontTest : public app::testing::FrontTest<testing::RoleTablesTest> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // Without a database client here, or without Redis and the broker below, nothing is served and
    // stub_ stays null.
    if (!client_) return;
    ConnectRedis();
    ConnectBroker("core-role-test");
    if (!redis_ || !broker_) return;
    Serve({"路由", "操作日志写入", "画面存储", "角色存储", "角色"});
    // The stub is built on the served channel, so it can only be made after Serve.
    stub_ = core::RoleService::NewStub(served_->channel);

    // "adm" carries the administrator flag, "bob" is an ordinary member of r-ops, and "cat" starts
    // with no role. The tests rely on exactly these two roles and one link, so a row added here
    // changes their expected counts.
    User("adm", true);
    User("bob");
    User("cat");
    RoleRow("r-super", "超级管理员");
    RoleRow("r-ops", "ops");
    Link("bob", "r-ops");
  }
  void TearDown() override {
    // The stub uses the channel of the served modules, so it goes before the base class takes them
    // down.
    stub_.reset();
    FrontTest::TearDown();
  }

  std::string TokenOf(const std::string& user) const { return served_->TokenOf(project_, user); }

  std::unique_ptr<core::RoleService::Stub> stub_;
};

TEST_P(RoleFrontTest, WritesAndReadsOverHttp) {
  // Create: a new id, or the given one; read back with members.
  auto created = Call("POST", "/core/role", R"({"name":"field","users":[{"id":"cat"}],"dashboard":{"a":1,"b":2}})",
                      "adm");
  // A fatal check, since the lines below parse the body for the new id.
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = std::string(json::Parse(created.body).at("InsertedID").as_string());
  // With no "id" in the document the service makes one of 24 lowercase hex digits; the next call
  // shows that a given id is kept as it is.
  EXPECT_TRUE(testing_support::FullMatch(id, "[0-9a-f]{24}")) << id;
  auto given = Call("POST", "/core/role", R"({"id":"r-given","name":"given"})", "root");
  EXPECT_EQ(json::Parse(given.body), json::Parse(R"({"InsertedID":"r-given"})"));
  auto read = Call("GET", "/core/role/" + id, "", "adm");
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(json::Parse(read.body).at("userIds"), json::Parse(R"(["cat"])"));
  EXPECT_EQ(json::Parse(read.body).at("users").at(0).at("id"), "cat");
  // The read embeds the members' user data, which must not bring a password field along.
  EXPECT_EQ(read.body.find("password"), std::string::npos);
  // Kept to compare with the value after the PUT below, which tries to set another one.
  const json::value create_time = json::Parse(read.body).at("createTime");

  // PATCH: a dotted key sets the nested object; users absent keeps members, [] removes them.
  ASSERT_EQ(Call("PATCH", "/core/role/" + id, R"({"dashboard.c":3})", "adm").status, 200);
  read = Call("GET", "/core/role/" + id, "", "adm");
  // The nested object replaces the stored one and is not merged into it: {"a":1,"b":2} followed by
  // "dashboard.c":3 leaves only {"c":3}.
  EXPECT_EQ(json::Parse(read.body).at("dashboard"), json::Parse(R"({"c":3})"));
  EXPECT_EQ(json::Parse(read.body).at("userIds"), json::Parse(R"(["cat"])"));
  ASSERT_EQ(Call("PATCH", "/core/role/" + id, R"({"users":[]})", "adm").status, 200);
  // Counted in the link table itself, so a link left behind would show even if the role's answer
  // hid it.
  EXPECT_EQ(Count(entity::UserRole(), {{"roleId", id}}), 0);

  // PUT keeps the creation time whatever the document says.
  ASSERT_EQ(Call("PUT", "/core/role/" + id, R"({"name":"field2","createTime":"2030-01-01T00:00:00Z","users":[{"id":"bob"}]})",
                 "adm")
                .status,
            200);
  read = Call("GET", "/core/role/" + id, "", "adm");
  EXPECT_EQ(json::Parse(read.body).at("createTime"), create_time);
  EXPECT_EQ(json::Parse(read.body).at("name"), "field2");

  // Lists carry the total; an ordinary user sees his own roles only, and {} for another.
  auto list = Call("GET", "/core/role" + QueryParam(R"({"withCount":true})"), "", "bob");
  ASSERT_EQ(list.status, 200) << list.body;
  // Two of the three roles an ordinary reader could be shown: r-ops, linked in SetUp, and the role
  // whose members the PUT above set to bob. He has no link to r-given, so it is not counted.
  EXPECT_EQ(list.Header("count"), "2");
  EXPECT_EQ(json::Parse(Call("GET", "/core/role/r-given", "", "bob").body), json::Parse("{}"));
  EXPECT_EQ(json::Parse(Call("GET", "/core/role/admin/check", "", "adm").body), json::Parse(R"({"data":true})"));
  EXPECT_EQ(json::Parse(Call("GET", "/core/role/admin/check", "", "bob").body), json::Parse(R"({"data":false})"));

  // DELETE removes the links.
  ASSERT_EQ(Call("DELETE", "/core/role/" + id, "", "adm").status, 200);
  // Counts cannot be negative, so a sum of 0 means that both the role and its links are gone.
  EXPECT_EQ(Count(entity::RoleSchema(), {{"id", id}}) + Count(entity::UserRole(), {{"roleId", id}}), 0);
}

TEST_P(RoleFrontTest, RefusalsAnswerInTheServiceErrorShape) {
  // One refused request per row. A code of 0 or an empty field name leaves that check out, as the
  // 401 rows do; an empty user stands for the request without a login.
  const struct {
    const char* method;
    const char* path;
    const char* body;
    const char* user;
    int status;
    int64_t code;
    const char* field;
  } cases[] = {
      {"POST", "/core/role", R"({"name":"mine","permission":["*"]})", "bob", 401, 0, ""},
      {"PATCH", "/core/role/r-ops", R"({"permission":["*"]})", "bob", 401, 0, ""},
      {"PUT", "/core/role/r-ops", R"({"name":"ops","permission":["*"]})", "bob", 401, 0, ""},
      {"DELETE", "/core/role/r-ops", "", "bob", 401, 0, ""},
      {"POST", "/core/role", R"({"name":"x"})", "", 401, 0, ""},
      {"PATCH", "/core/role/r-super", R"({"users":[{"id":"bob"}]})", "adm", 400, 120230001, ""},
      {"DELETE", "/core/role/r-super", "", "adm", 400, 120230002, ""},
      {"POST", "/core/role", R"({"name":"ops"})", "adm", 400, 120010003, "name"},
      {"POST", "/core/role", R"({"name":" "})", "adm", 400, 120010002, "name"},
      {"POST", "/core/role", R"({"name":"n","users":[{"name":"no id"}]})", "adm", 400, 120060001, "user"},
      {"PATCH", "/core/role/r-ops", R"({"users":[{"name":"no id"}]})", "adm", 400, 120020016, ""},
      {"PATCH", "/core/role/r-none", R"({"name":"n"})", "adm", 400, 100030002, ""},
      {"DELETE", "/core/role/r-none", "", "adm", 400, 100030002, ""},
  };
  for (const auto& tc : cases) {
    // Names the request in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(std::string(tc.method) + " " + tc.path + " " + tc.body);
    const auto r = Call(tc.method, tc.path, tc.body, tc.user);
    EXPECT_EQ(r.status, tc.status) << r.body;
    if (tc.code != 0) { EXPECT_EQ(http_test::AnswerCode(r), tc.code) << r.body; }
    if (*tc.field) { EXPECT_TRUE(json::Parse(r.body).as_object().contains(tc.field)) << r.body; }
  }
  // A bare list is a refused form for "usersId", while the plain text "bob" is accepted in the
  // gRPC test below.
  EXPECT_EQ(Call("GET", "/core/role" + QueryParam(R"({"filter":{"usersId":["bob"]}})"), "", "adm").status, 400);
  // Nothing of the refused writes is stored.
  EXPECT_EQ(Count(entity::RoleSchema()), 2);
  // The remaining link is bob's to r-ops from SetUp; a refused PATCH or DELETE that still touched
  // members would change the number.
  EXPECT_EQ(Count(entity::UserRole()), 1);
  // The permission of r-ops is still null, so neither bob's PATCH nor his PUT with ["*"] got
  // through.
  EXPECT_EQ(Count(entity::RoleSchema(), {{"id", "r-ops"}, {"permission", nullptr}}), 1);
}

TEST_P(RoleFrontTest, ChangesAreLoggedAndAnnouncedAndDropStaleEntries) {
  mq::testing::Inbox inbox;
  broker_->Consume(c_, {"logHandle", project_, "#"}, -1, inbox.handler());
  // A message published before the subscription is active would be missed, so the probe is
  // repeated until one arrives, and only then do the changes start.
  ASSERT_TRUE(mq::testing::PublishUntilReceived(*broker_, {"logHandle", project_, "probe"}, "probe", inbox));
  // Placed by hand, so that an entry missing at the end shows a drop and not a cache that was
  // never filled.
  redis_->HSet(project_ + ":role", redisdb::FieldValues{{"r-ops", "{}"}});
  redis_->HSet(project_ + ":loginInfo", redisdb::FieldValues{{"bob", "{}"}, {"cat", "{}"}, {"adm", "{}"}});

  ASSERT_EQ(Call("POST", "/core/role", R"({"id":"r-new","name":"new"})", "adm").status, 200);
  // Moves r-ops from bob to cat, so the old and the new member differ and both of their login
  // entries are put to the test.
  ASSERT_EQ(Call("PATCH", "/core/role/r-ops", R"({"description":"d2","users":[{"id":"cat"}]})", "adm").status, 200);
  ASSERT_EQ(Call("DELETE", "/core/role/r-new", "", "adm").status, 200);
  // Calls of the service itself write no log.
  ASSERT_EQ(Call("PATCH", "/core/role/r-ops", R"({"description":"d3"})", "root", {"Request-Type: service"}).status, 200);
  // The inbox is read only after this closing marker, published behind the last change, has come
  // in.
  ASSERT_TRUE(mq::testing::PublishUntilReceived(*broker_, {"logHandle", project_, "end"}, "end", inbox));

  std::vector<std::string> actions;
  for (const auto& m : inbox.messages()) {
    // The markers may have been published more than once, so every copy is passed over.
    if (m.payload == "probe" || m.payload == "end") continue;
    SCOPED_TRACE(m.payload);
    const json::object body = json::Parse(m.payload).as_object();
    EXPECT_EQ(body.at("logHandleType"), "role");
    actions.emplace_back(body.at("logHandleAction").as_string());
    if (actions.back() == "edit") {
      // The members before the change, not after it.
      EXPECT_EQ(body.at("oldData").at("users").at(0).at("id"), "bob");
      EXPECT_EQ(body.at("data").at("users").at(0).at("id"), "cat");
    }
  }
  // Compared in order. The service's own PATCH would show up here as a second "edit".
  EXPECT_EQ(actions, (std::vector<std::string>{"add", "edit", "delete"}));
  db::Holder rows{{}, &entity::LogSchema().Table()};
  client_->FindFilter(c_, project_, "log", db::QueryOption{}, &rows);
  // The log rows are read without a sort, so they are compared as a multiset, which ignores order
  // but still notices a duplicate.
  std::multiset<std::string> types;
  for (const auto& row : rows.rows) types.insert(row.Text("type"));
  EXPECT_EQ(types, (std::multiset<std::string>{"角色增加", "角色修改", "角色删除"}));

  // The changed role's entry and the login contexts of its members before and after are gone.
  EXPECT_FALSE(redis_->HGet(project_ + ":role", "r-ops"));
  EXPECT_FALSE(redis_->HGet(project_ + ":loginInfo", "bob"));
  EXPECT_FALSE(redis_->HGet(project_ + ":loginInfo", "cat"));
  // The counterpart to the drops above: adm belongs to neither member list, so clearing the whole
  // hash would fail here.
  EXPECT_TRUE(redis_->HGet(project_ + ":loginInfo", "adm"));
  // Redis outlives the test, so the seeded keys are removed.
  redis_->Del({project_ + ":role", project_ + ":loginInfo"});
}

TEST_P(RoleFrontTest, RoleServiceOverGrpc) {
  // Builds call metadata with either part left out on request: an empty user gives no token, and
  // false gives no project.
  const auto meta = [&](const std::string& user, bool project) {
    rpc_test::Metadata md;
    if (!user.empty()) md.emplace("authorization", TokenOf(user));
    if (project) md.emplace("x-request-project", project_);
    return md;
  };
  api::QueryRequest q;
  // The role table has no "usersId" column; the logic turns this condition into one on "id"
  // through bob's links, which leaves r-ops alone.
  q.set_query(R"({"filter":{"usersId":"bob"},"sort":{"id":1}})");
  api::Response reply;
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::RoleService::Stub::Query, q, reply, meta("adm", true)).ok());
  const json::value roles = json::Parse(reply.result());
  ASSERT_EQ(roles.as_array().size(), 1u);
  EXPECT_EQ(roles.at(0).at("id"), "r-ops");
  // The request names no projection; filtering by "usersId" makes the logic ask for the members'
  // id and name.
  EXPECT_EQ(roles.at(0).at("users").at(0).at("name"), "bob");

  api::GetOrDeleteRequest get;
  // bob has no link to r-super, so the call succeeds with an empty object and not with an error.
  get.set_id("r-super");
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::RoleService::Stub::Get, get, reply, meta("bob", true)).ok());
  EXPECT_EQ(reply.result(), "{}") << "outside the caller's roles";
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::RoleService::Stub::AdminRoleCheck, api::EmptyRequest(), reply,
                             meta("adm", true))
                  .ok());
  EXPECT_EQ(json::Parse(reply.result()), json::Parse(R"({"data":true})"));

  // The failures in their order: the query bytes before the metadata, then token, project.
  api::QueryRequest bad;
  bad.set_query("{not json");
  // Each row lacks one thing more than the check before it needs. The first has a broken query and
  // no metadata at all, so getting the query message proves that the query is parsed first.
  const struct {
    const api::QueryRequest* request;
    rpc_test::Metadata md;
    const char* message;
  } failures[] = {
      {&bad, {}, "unmarshal query err,"},
      {&q, meta("", true), "无Token认证信息"},
      {&q, meta("adm", false), "无项目信息"},
  };
  for (const auto& f : failures) {
    api::Response r;
    const grpc::Status s = rpc_test::Call(*stub_, &core::RoleService::Stub::Query, *f.request, r, f.md);
    // A failure may come as a gRPC status or in the reply's info under an OK status; the text is
    // taken from whichever applies.
    const std::string text = s.ok() ? r.info() : s.error_message();
    EXPECT_NE(text.find(f.message), std::string::npos) << text;
  }
}

// Each test runs once on SQLite and once on PostgreSQL, with the engine's name in the test name.
INSTANTIATE_TEST_SUITE_P(Engines, RoleFrontTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace role
