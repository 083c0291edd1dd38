// GET "/core/t/record" and TableRecordService.Query as the service serves them: the start
// order's modules up to "表记录" on loopback HTTP and gRPC with a real client.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "api/api.pb.h"
#include "core/app/served_test_support.h"
#include "core/core.grpc.pb.h"
#include "core/table_record/query/query_test_support.h"
#include "lib/grpc/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace table_record::testing {
namespace {

// Writes the small world through the test's own client and then serves the modules over that same
// client, so HTTP and gRPC calls read exactly the records written here.
class RecordSearchFrontTest : public RecordWorld {
 protected:
  void SetUp() override {
    RecordWorld::SetUp();
    // With no client the base set-up stopped early, so nothing is served and both pointers stay
    // null; TearDown copes with that.
    if (!client_) return;
    std::string redis_addr;
    REQUIRE_SERVER(redis_addr, "CORE_TEST_REDIS");
    // The base set-up prepares the user, department and focus tables; the role and membership
    // tables are added before the modules start.
    for (const entity::Schema* kind : {&entity::RoleSchema(), &entity::UserRole(), &entity::UserDept()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    BuildWorld();
    served_ = std::make_unique<app::testing::ServedModules>(
        client_, redisdb::NewClient(redisdb::testing::SingleNode(redis_addr)), nullptr,
        std::set<std::string>{"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储", "用户", "角色",
                              "数据权限", "模型", "表记录"});
    stub_ = core::TableRecordService::NewStub(served_->channel);
  }
  // Torn down in reverse order of use: the stub talks over the channel of served_, and served_
  // works on the client that the base class tears down last.
  void TearDown() override {
    stub_.reset();
    served_.reset();
    RecordWorld::TearDown();
  }

  // query_string is appended as it is, so the caller supplies the "?" and escapes the values.
  http_test::Reply Get(const std::string& query_string, const std::string& user = "root") {
    http_test::Options o;
    o.headers.push_back("x-request-project: " + project_);
    o.headers.push_back("Authorization: Bearer " + served_->TokenOf(project_, user));
    return http_test::Fetch("GET", served_->http->Url("/core/t/record" + query_string), o);
  }
  // Percent-encodes each byte except ASCII letters, digits, "-", "_" and ".", so "{" (0x7B)
  // becomes "%7B" and a multi-byte UTF-8 character becomes one escape per byte.
  static std::string Escaped(const std::string& text) {
    std::string out;
    // The bytes are read as unsigned because std::isalnum is undefined for negative values and a
    // negative char would print as more than two hex digits.
    for (unsigned char ch : text) {
      if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') {
        out.push_back(static_cast<char>(ch));
      } else {
        // Room for "%", two hex digits and the closing null.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", ch);
        out += buf;
      }
    }
    return out;
  }
  // A body that is no list, such as an error document, counts as 999, so it cannot pass for an
  // empty list or for a size expected here.
  static size_t Listed(const http_test::Reply& r) {
    const json::value v = json::Parse(r.body);
    return v.is_array() ? v.as_array().size() : 999;
  }

  std::unique_ptr<app::testing::ServedModules> served_;
  std::unique_ptr<core::TableRecordService::Stub> stub_;
};

TEST_P(RecordSearchFrontTest, HttpList) {
  http_test::Reply r = Get("");
  ASSERT_EQ(r.status, 200) << r.body;
  // All of r1 to r5, including r5, whose asset a9 does not exist.
  EXPECT_EQ(Listed(r), 5u) << "no query: an empty option";

  r = Get("?query=" + Escaped(R"({"withCount":true,"limit":2,"filter":{"tableInfo":"m1"},"project":{"tableData.name":1}})"));
  ASSERT_EQ(r.status, 200) << r.body;
  // The count ignores the limit: r1, r2, r3 and r5 belong to m1, so it is 4 while the page holds
  // 2.
  EXPECT_EQ(r.Header("count"), "4");
  EXPECT_EQ(Listed(r), 2u);

  r = Get("?query=" + Escaped("{not json"));
  EXPECT_EQ(r.status, 400) << r.body;

  // The first "archive" counts: the archive copy, empty here.
  r = Get("?archive=true&archive=false&query=" + Escaped(R"({"withCount":true})"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Listed(r), 0u);
  r = Get("?archive=false&archive=true");
  EXPECT_EQ(Listed(r), 5u);

  // A feature of some model that the records' table has no column for yet.
  SaveKind(entity::TableSchema(), R"({"id":"m3","title":"Fans","function":["warning"]})");
  r = Get("?query=" + Escaped(R"({"withCount":true,"filter":{"warning":"x"}})"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("count"), "0");
  EXPECT_EQ(r.body, "[]");

  // Unlike "warning" above, "nope" is a feature of no saved model, so it is refused instead of
  // answering an empty page.
  r = Get("?query=" + Escaped(R"({"filter":{"nope":1}})"));
  EXPECT_EQ(r.status, 400) << r.body;
}

TEST_P(RecordSearchFrontTest, GrpcQuery) {
  using S = core::TableRecordService::Stub;
  api::QueryRequest request;
  api::Response reply;
  grpc::Status s = rpc_test::Call(*stub_, &S::Query, request, reply, {});
  // A refusal may arrive as a failed call or as a reply with a false status, so the message is
  // looked for in whichever carries it.
  EXPECT_NE((s.ok() ? reply.info() : s.error_message()).find("无Token认证信息"), std::string::npos);
  // The token now passes and the missing project is the next refusal. The token goes without the
  // "Bearer" prefix that the HTTP calls send.
  s = rpc_test::Call(*stub_, &S::Query, request, reply, {{"authorization", served_->TokenOf(project_, "root")}});
  EXPECT_NE((s.ok() ? reply.info() : s.error_message()).find("无项目信息"), std::string::npos);

  const rpc_test::Metadata as_root{{"authorization", served_->TokenOf(project_, "root")},
                                   {"x-request-project", project_}};
  ASSERT_TRUE(rpc_test::Call(*stub_, &S::Query, request, reply, as_root).ok());
  // The call succeeding is not enough: the reply has a status of its own.
  ASSERT_TRUE(reply.status()) << reply.info();
  EXPECT_EQ(json::Parse(reply.result()).as_array().size(), 5u) << "an empty query: every live record";

  request.set_query(R"({"withCount":true,"filter":{"tableInfo":"m2"},"project":{"tableInfo.title":1}})");
  ASSERT_TRUE(rpc_test::Call(*stub_, &S::Query, request, reply, as_root).ok());
  ASSERT_TRUE(reply.status()) << reply.info();
  EXPECT_EQ(reply.count(), 1);
  // Only r4 belongs to m2. Its "title" is a field of the model, so it is there because the
  // projection asked for it across the relation.
  EXPECT_EQ(json::Parse(reply.result()).at(0).at("tableInfo").at("title"), "Valves");

  request.set_query("{bad");
  rpc_test::Call(*stub_, &S::Query, request, reply, as_root);
  EXPECT_FALSE(reply.status());
}

// A TEST_P body runs only through an instantiation; without this line neither test above would
// run.
DB_INSTANTIATE_ON_EVERY_ENGINE(RecordSearchFrontTest);

}  // namespace
}  // namespace table_record::testing
