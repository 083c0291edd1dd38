// Catalogs through the service's own modules on loopback HTTP and gRPC, over the test
// engine and real Redis: public reads, token-checked writes, a cascading delete that takes
// the models with their record tables, and core.CatalogService with a real client.
#include <gtest/gtest.h>

#include "api/api.pb.h"
#include "core/app/front_test_fixture.h"
#include "core/core.grpc.pb.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/grpc/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace catalog {
namespace {

// Serves the modules over tables holding two users: "adm", a super user, and "u1", an ordinary
// one. Tests write through HTTP as one of them, then check through HTTP, the gRPC stub or the
// database client directly.
class CatalogFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // Without a database client, or without Redis below, set-up ends before anything is served and
    // stub_ stays empty.
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::CatalogSchema(),
                  &entity::DashboardSchema(), &entity::TableSchema(), &entity::TableDashboard(), &entity::LogSchema()});
    SaveDocs(entity::UserSchema(), {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"u1","name":"u1"})"});
    Serve({"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储", "部门记录读取", "目录存储", "用户存储", "用户", "角色", "部门", "数据权限", "画面", "模型",
           "目录"});
    stub_ = core::CatalogService::NewStub(served_->channel);
  }
  void TearDown() override {
    // The stub uses the served channel, so it goes before the base class tears down.
    stub_.reset();
    FrontTest::TearDown();
  }

  // Asks the database itself, past the service, so a delete is checked in storage and not by the
  // service's own answer. Any exception reads as not stored.
  bool Stored(const std::string& table, const std::string& id) {
    entity::Row row;
    try {
      return client_->FindByID(c_, project_, table, id, &row);
    } catch (const std::exception&) {
      return false;
    }
  }

  std::unique_ptr<core::CatalogService::Stub> stub_;
};

TEST_P(CatalogFrontTest, PublicReadsAndCheckedWrites) {
  // No catalog "a" exists yet, so a 401 on its path shows that the token is checked before the
  // record is looked up. An empty last argument to Call means a caller without a token.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/core/catalog"}, {"PATCH", "/core/catalog/a"}, {"PUT", "/core/catalog/a"},
           {"DELETE", "/core/catalog/a"}}) {
    EXPECT_EQ(Call(method, path, R"({"name":"n"})", "").status, 401) << method;
  }
  const auto created = Call("POST", "/core/catalog", R"({"id":"a","name":"plants"})", "u1");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(json::Parse(created.body), json::Parse(R"({"InsertedID":"a"})"));
  ASSERT_EQ(Call("POST", "/core/catalog", R"({"id":"b","name":"pumps","parent":{"id":"a"}})", "u1").status, 200);
  // A second catalog named "plants" is refused even though the request gives no id, so the clash
  // is on the name.
  const auto taken = Call("POST", "/core/catalog", R"({"name":"plants"})", "u1");
  EXPECT_EQ(taken.status, 400);
  EXPECT_EQ(json::Parse(taken.body).at("code"), 120010003) << taken.body;

  const auto list = Call("GET", "/core/catalog", "", "");
  ASSERT_EQ(list.status, 200) << list.body;
  // The count header stays "0" for a plain list, although two rows come back in the body.
  EXPECT_EQ(list.Header("count"), "0");
  EXPECT_EQ(json::Parse(list.body).as_array().size(), 2u);
  // "b" was created with its parent's id alone; the name in the answer is filled in on reading.
  EXPECT_EQ(json::Parse(Call("GET", "/core/catalog/b", "", "").body).at("parent").at("name"), "plants");
  // An unknown id answers with a document holding just an empty parent, not with null or an error
  // body.
  EXPECT_EQ(json::Parse(Call("GET", "/core/catalog/none", "", "").body), json::Parse(R"({"parent":{}})"));

  // "b" lies below "a", so putting "a" under "b" would close a loop.
  EXPECT_EQ(Call("PATCH", "/core/catalog/a", R"({"parent":{"id":"b"}})", "u1").status, 400) << "below itself";
  EXPECT_EQ(Call("PATCH", "/core/catalog/b", R"({"order":null})", "u1").body, R"({"status":"OK"})");
  // PUT replaces the whole record: the body names no parent, so the read that follows finds "b" at
  // the top level with an empty one.
  EXPECT_EQ(Call("PUT", "/core/catalog/b", R"({"name":"pumps"})", "u1").status, 200);
  EXPECT_EQ(json::Parse(Call("GET", "/core/catalog/b", "", "").body).at("parent"), json::Parse("{}"));

  // After the PUT nothing lies below "a". "ids" lists deleted models, not catalogs, so it is empty
  // here.
  const auto deleted = Call("DELETE", "/core/catalog/a", "", "u1");
  EXPECT_EQ(json::Parse(deleted.body), json::Parse(R"({"ids":[]})")) << deleted.body;
}

// Catalog "b" lies in "a", with model "m1" in "a" and "m2" in "b". Deleting "a" must therefore go
// down through "b" to reach "m2".
TEST_P(CatalogFrontTest, ACascadeDeletesTheModelsWithTheirRecordTables) {
  ASSERT_EQ(Call("POST", "/core/catalog", R"({"id":"a","name":"a"})", "adm").status, 200);
  ASSERT_EQ(Call("POST", "/core/catalog", R"({"id":"b","name":"b","parent":{"id":"a"}})", "adm").status, 200);
  for (const auto& [model, catalog] : std::vector<std::pair<std::string, std::string>>{{"m1", "a"}, {"m2", "b"}}) {
    // For the first pair the pieces join to {"id":"m1","title":"m1","catalog":{"id":"a"}}.
    const auto made = Call("POST", "/core/t/schema",
                           R"({"id":")" + model + R"(","title":")" + model + R"(","catalog":{"id":")" + catalog +
                               R"("}})",
                           "root");
    ASSERT_EQ(made.status, 200) << made.body;
  }
  ASSERT_TRUE(Stored("table", "m1"));
  // A read by id answers "not found" for a record table that is gone, and false in one that is there.
  const auto record_table_gone = [&](const std::string& model) {
    entity::Row row;
    try {
      client_->FindByID(c_, project_, model, std::string("none"), &row);
      return false;
    } catch (const errors::ResponseError& e) {
      return e.code() == errors::ErrNotFound.code();
    }
  };
  // Shows that the record table was there before the delete; otherwise the checks at the end would
  // pass for a table that was never made.
  ASSERT_FALSE(record_table_gone("m1"));

  // The ordinary user may delete a catalog without the cascade, as the test above does, but not
  // with it; "a" must still be stored after the refusal.
  EXPECT_EQ(Call("DELETE", "/core/catalog/a?cascade=true", "", "u1").status, 401);
  EXPECT_TRUE(Stored("catalog", "a"));
  const auto deleted = Call("DELETE", "/core/catalog/a?cascade=true", "", "adm");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // The arrays compare in order, so "m1" of the deleted catalog must come before "m2" of the one
  // below it.
  EXPECT_EQ(json::Parse(deleted.body), json::Parse(R"({"ids":["m1","m2"]})"));
  for (const char* id : {"m1", "m2"}) EXPECT_FALSE(Stored("table", id)) << id;
  EXPECT_FALSE(Stored("catalog", "b"));
  EXPECT_TRUE(record_table_gone("m1"));
  EXPECT_TRUE(record_table_gone("m2"));
}

TEST_P(CatalogFrontTest, CatalogServiceReadsForAnyToken) {
  ASSERT_EQ(Call("POST", "/core/catalog", R"({"id":"a","name":"plants"})", "u1").status, 200);
  // The RPC carries the caller's token and the project as metadata; "u1" is no super user, so an
  // ordinary token is enough to read.
  const rpc_test::Metadata meta{{"authorization", served_->TokenOf(project_, "u1")}, {"x-request-project", project_}};
  api::QueryRequest q;
  q.set_query(R"({"withCount":true,"project":{"name":1}})");
  api::Response reply;
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::CatalogService::Stub::Query, q, reply, meta).ok());
  // The count is expected to be 0 even with "withCount" set and one row in the result.
  EXPECT_EQ(reply.count(), 0);
  // The projection names only "name", yet "id" comes back as well.
  EXPECT_EQ(json::Parse(reply.result()), json::Parse(R"([{"id":"a","name":"plants"}])")) << reply.info();

  api::GetOrDeleteRequest get;
  get.set_id("a");
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::CatalogService::Stub::Get, get, reply, meta).ok());
  EXPECT_EQ(json::Parse(reply.result()).at("name"), "plants");
  EXPECT_EQ(reply.code(), 200);

  q.set_query("{not json");
  // The RPC's own result is ignored on purpose: a query that cannot be parsed is reported by the
  // status flag inside the reply.
  rpc_test::Call(*stub_, &core::CatalogService::Stub::Query, q, reply, meta);
  EXPECT_FALSE(reply.status());
}

// Runs each test of the suite once, on SQLite.
INSTANTIATE_TEST_SUITE_P(Engines, CatalogFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace catalog
