// Departments through the service's own modules on loopback HTTP and gRPC over the test
// engine and real Redis: the routes with their answers, the id change under "change/",
// the heir header, the token every route needs, and the entries a change drops.
#include <gtest/gtest.h>

#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "core/app/front_test_fixture.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/grpc/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace dept {
namespace {

// Runs the department routes and the gRPC service against one served instance. "adm" is the sole
// saved user and has isSuper set; "someone" has no user row, so such a caller holds a token but no
// administrator's rights.
class DeptFrontTest : public app::testing::FrontTest<> {
 protected:
  // Each step rests on the one before: the tables need client_, SaveDocs needs the tables, and the
  // stub needs the channel that Serve opens. When the client or Redis is absent, set-up returns
  // early and stub_ stays null.
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::DeptSchemaNoStruct(), &entity::UserDept(), &entity::RoleSchema(),
                  &entity::UserRole()});
    SaveDocs(entity::UserSchema(), {R"({"id":"adm","name":"adm","isSuper":true})"});
    Serve({"路由", "角色存储", "部门存储", "部门记录读取", "部门"});
    stub_ = core::DeptService::NewStub(served_->channel);
  }
  // The stub goes first because it was built on the channel of served_, which belongs to the base
  // fixture.
  void TearDown() override {
    stub_.reset();
    FrontTest::TearDown();
  }

  // Reads the parent through the GET route, so it sees what a caller would see, cached or stored.
  // It gives "" when "parentId" is absent, which holds for a top-level department and also for the
  // {} answered for an unknown id.
  std::string ParentOf(const std::string& id) {
    const auto r = Call("GET", "/core/department/" + id, "", "adm");
    const json::value body = json::Parse(r.body);
    const json::object& doc = body.as_object();
    const json::value* parent = doc.if_contains("parentId");
    return parent ? std::string(parent->as_string()) : std::string();
  }

  std::unique_ptr<core::DeptService::Stub> stub_;
};

// One tree is changed step by step, so the order of the calls matters. It starts as a -> b -> c
// with d and a generated-id F alone; d then moves below a, b becomes b2, and deleting b2 and d
// leaves a, c and F.
TEST_P(DeptFrontTest, TreeOverHttp) {
  const auto a = Call("POST", "/core/department", R"({"id":"a","name":"A"})", "adm");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(json::Parse(a.body), json::Parse(R"({"InsertedID":"a"})"));
  const auto fresh = Call("POST", "/core/department", R"({"name":"F"})", "adm");
  // A body without an id gets a generated one of 24 characters, while "a" above kept the id it was
  // sent.
  EXPECT_EQ(std::string(json::Parse(fresh.body).at("InsertedID").as_string()).size(), 24u);
  ASSERT_EQ(Call("POST", "/core/department", R"({"id":"b","name":"B","parent":{"id":"a"}})", "adm").status, 200);
  ASSERT_EQ(Call("POST", "/core/department", R"({"id":"c","name":"C","parent":{"id":"b"}})", "adm").status, 200);
  ASSERT_EQ(Call("POST", "/core/department", R"({"id":"d","name":"D"})", "adm").status, 200);

  // A dotted parent key goes through the nested document and the loop check.
  const auto loop = Call("PATCH", "/core/department/a", R"({"parent.id":"c"})", "adm");
  // c lies below b and b below a, so putting a below c would close a loop. The body is searched
  // for the numeric code because status 400 alone would not tell this refusal from others.
  EXPECT_EQ(loop.status, 400);
  EXPECT_NE(loop.body.find("120060002"), std::string::npos) << loop.body;
  // The same dotted form is accepted here, since a does not lie below d.
  ASSERT_EQ(Call("PATCH", "/core/department/d", R"({"parent.id":"a"})", "adm").status, 200);
  EXPECT_EQ(ParentOf("d"), "a");

  // The id change follows "change/"; the children and links follow.
  redis_->HSet(project_ + ":dept", redisdb::FieldValues{{"b", "{}"}, {"c", "{}"}});
  // The two planted hash fields cover two kinds of stale entry: b under an id that no longer
  // exists, and c, whose own id stays but whose parent link now names b2.
  ASSERT_EQ(Call("PATCH", "/core/department/change/b", R"({"id":"b2"})", "adm").status, 200);
  EXPECT_EQ(ParentOf("c"), "b2");
  EXPECT_FALSE(redis_->HGet(project_ + ":dept", "b")) << "the cached copy under the old id is gone";
  EXPECT_FALSE(redis_->HGet(project_ + ":dept", "c")) << "and the children's, whose parent changed";

  // At this point a has the children b2 and d, and c lies below b2. That is why c follows b2
  // directly in both accepted orders.
  const auto expanded = Call("POST", "/core/department/recursion", R"(["a"])", "adm");
  // Siblings come in the engine's order, each followed by its subtree.
  const std::string order = json::Marshal(json::Parse(expanded.body));
  EXPECT_TRUE(order == R"({"data":["a","b2","c","d"]})" || order == R"({"data":["a","d","b2","c"]})") << order;
  EXPECT_EQ(Call("POST", "/core/department/recursion", R"(["a"])", "").status, 401) << "no token, no walk";

  // DELETE hands the children to "Request-ChangeNode"; one below the deleted is refused.
  EXPECT_EQ(Call("DELETE", "/core/department/a", "", "adm", {"Request-ChangeNode: c"}).status, 400);
  // The refused deletion above left a in place. Here c, the child of b2, moves to the named heir
  // d.
  ASSERT_EQ(Call("DELETE", "/core/department/b2", "", "adm", {"Request-ChangeNode: d"}).status, 200);
  EXPECT_EQ(ParentOf("c"), "d");
  // Without the header the heir is empty, so c moves to the top level and not to a, although d
  // itself lay below a.
  ASSERT_EQ(Call("DELETE", "/core/department/d", "", "adm").status, 200);
  EXPECT_EQ(ParentOf("c"), "");

  const auto list = Call("GET", "/core/department", "", "adm");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.Header("count"), "0") << "no count asked";
  // The three left are a, c and the department F with the generated id.
  EXPECT_EQ(json::Parse(list.body).as_array().size(), 3u);
}

// A valid token is not enough for a write: "someone" is neither the root user nor an
// administrator, so each request below ends in 401.
TEST_P(DeptFrontTest, OrdinaryUsersWriteNothing) {
  ASSERT_EQ(Call("POST", "/core/department", R"({"id":"a","name":"A"})", "adm").status, 200);
  // PATCH is listed twice because one route serves both the partial update and the id change, and
  // each branch has to refuse on its own.
  const struct {
    const char* method;
    const char* path;
    const char* body;
  } writes[] = {
      {"POST", "/core/department", R"({"id":"x","name":"X"})"},
      {"PATCH", "/core/department/a", R"({"name":"mine"})"},
      {"PATCH", "/core/department/change/a", R"({"id":"a2"})"},
      {"PUT", "/core/department/a", R"({"name":"mine"})"},
      {"DELETE", "/core/department/a", ""},
  };
  for (const auto& w : writes) {
    EXPECT_EQ(Call(w.method, w.path, w.body, "someone").status, 401) << w.method << " " << w.path;
  }
  // The status does not prove that nothing was stored, so the name is read back as the
  // administrator.
  EXPECT_EQ(json::Parse(Call("GET", "/core/department/a", "", "adm").body).at("name"), "A");
  // A department outside the caller's scope reads as an empty document, not as an error.
  EXPECT_EQ(json::Parse(Call("GET", "/core/department/a", "", "someone").body), json::Parse("{}"));
}

TEST_P(DeptFrontTest, DeptServiceOverGrpc) {
  ASSERT_EQ(Call("POST", "/core/department", R"({"id":"a","name":"A"})", "adm").status, 200);
  // Builds the call's metadata with either part left out on request: an empty user drops the
  // token, and project false drops the project entry. This lets a failure case lack exactly one of
  // them.
  const auto meta = [&](const std::string& user, bool project) {
    rpc_test::Metadata md;
    if (!user.empty()) md.emplace("authorization", served_->TokenOf(project_, user));
    if (project) md.emplace("x-request-project", project_);
    return md;
  };
  api::QueryRequest q;
  q.set_query(R"({"filter":{"name":"A"}})");
  api::Response reply;
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::DeptService::Stub::Query, q, reply, meta("adm", true)).ok());
  EXPECT_EQ(json::Parse(reply.result()).at(0).at("id"), "a");
  api::GetOrDeleteRequest get;
  get.set_id("a");
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::DeptService::Stub::Get, get, reply, meta("someone", true)).ok());
  EXPECT_EQ(reply.result(), "{}");

  api::QueryRequest bad;
  bad.set_query("{not json");
  // The malformed query is sent with no metadata at all and still fails on its text, which pins
  // that the query is parsed before the token and the project are looked at. The other two send a
  // good query and lack one entry each.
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
    const grpc::Status s = rpc_test::Call(*stub_, &core::DeptService::Stub::Query, *f.request, r, f.md);
    // A refusal may arrive as a failed status or as an OK status with the reason in info, so the
    // text is taken from whichever applies.
    const std::string text = s.ok() ? r.info() : s.error_message();
    EXPECT_NE(text.find(f.message), std::string::npos) << text;
  }
}

// Each of the three tests runs once per engine, which makes six runs.
INSTANTIATE_TEST_SUITE_P(Engines, DeptFrontTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace dept
