// Messages through the service's own modules on loopback HTTP and gRPC: the literal routes
// before ":id", the token each route needs, who may change a message row, and
// MessageService with a real client.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "lib/db/factory.h"
#include "lib/redis/factory.h"
#include "api/api.pb.h"
#include "core/app/front_test_fixture.h"
#include "core/core.grpc.pb.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/grpc/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace message {
namespace {

// Percent-encodes each byte that is not a letter or digit, so that JSON can travel in a query
// string: "{" becomes "%7B".
std::string Escaped(std::string_view text) {
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch)) {
      out += static_cast<char>(ch);
    } else {
      // A percent sign, two hex digits and the terminator fill the four bytes exactly; ch is
      // unsigned, so its value never needs more than two digits.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

class MessageFrontTest : public app::testing::FrontTest<> {
 protected:
  // The base class runs first because client_ is tested right after it. When the engine or Redis
  // is not there, the early returns leave stub_ null and no service started.
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole()});
    // The permission cases rest on these two rows: "adm" is a super user, while "u1" has no
    // special rights.
    SaveDocs(entity::UserSchema(), {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"u1","name":"u1"})"});
    Serve({"路由", "角色存储", "用户存储", "站内信"});
    // The stub uses the channel of the running service, so it can be made only after Serve.
    stub_ = core::MessageService::NewStub(served_->channel);
  }
  void TearDown() override {
    // The stub is released before the base class takes down the service whose channel it uses.
    stub_.reset();
    FrontTest::TearDown();
  }

  // Posts as u1 and returns the new id. EXPECT does not stop the helper, so an answer without
  // "InsertedID" ends in an exception from at().
  std::string Created(const std::string& body) {
    const auto r = Call("POST", "/core/message", body, "u1");
    EXPECT_EQ(r.status, 200) << r.body;
    return std::string(json::Parse(r.body).at("InsertedID").as_string());
  }

  std::unique_ptr<core::MessageService::Stub> stub_;
};

TEST_P(MessageFrontTest, LiteralRoutesComeBeforeTheId) {
  const std::string a = Created(R"({"data":{"t":"a"},"user":[{"id":"u1"}]})");
  const std::string b = Created(R"({"data":{"t":"b"},"user":[{"id":"u1"}]})");

  // If "read/:id" took this path, "batch" would be read as a message id and message a would stay
  // unread.
  const auto batch = Call("PATCH", "/core/message/read/batch", "[\"" + a + "\"]", "u1");
  ASSERT_EQ(batch.status, 200) << batch.body;
  const auto one = Call("GET", "/core/message/" + a, "", "u1");
  EXPECT_EQ(json::Parse(one.body).at("isRead"), true) << one.body;

  // Here "read" must not be taken for an id. The call marks what the query matches and puts the
  // number in the header: 2, for a and b, although a was read before.
  const auto marking = Call("GET", "/core/message/read?query=" + Escaped(R"({"withCount":true})"), "", "u1");
  ASSERT_EQ(marking.status, 200) << marking.body;
  EXPECT_EQ(json::Parse(marking.body), json::Parse(R"({"status":"OK"})"));
  EXPECT_EQ(marking.Header("count"), "2");
  EXPECT_EQ(json::Parse(Call("GET", "/core/message/" + b, "", "u1").body).at("isRead"), true);

  // Restoring a message that is not deleted succeeds, as it just sets the delete flag to false.
  // The delete that follows therefore finds no mark and sets one.
  ASSERT_EQ(Call("PATCH", "/core/message/restore/" + a, "", "u1").status, 200);
  ASSERT_EQ(Call("DELETE", "/core/message/" + a, "", "u1").status, 200);
  const auto deleted = Call("GET", "/core/message?query=" + Escaped(R"({"filter":{"isDelete":true}})"), "", "u1");
  // The query does not ask for withCount, so the header stays "0" even though one document is
  // returned.
  EXPECT_EQ(deleted.Header("count"), "0");
  ASSERT_EQ(json::Parse(deleted.body).as_array().size(), 1u) << deleted.body;
}

TEST_P(MessageFrontTest, TokensAndWhoMayChangeARow) {
  const std::string id = Created(R"({"optType":"add","user":[{"id":"u1"}]})");
  // Reads without a token run for an empty user: nothing is his.
  const auto list = Call("GET", "/core/message", "", "");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(json::Parse(list.body), json::Parse("[]"));
  EXPECT_EQ(list.Header("count"), "0");
  EXPECT_EQ(json::Parse(Call("GET", "/core/message/" + id, "", "").body), json::Parse("{}"));

  struct Case {
    std::string method, path, body, user;
    int status;
  };
  // An empty user means a call without a token. u1 has a valid token but still gets 401 on PATCH
  // and PUT, because he may not change rows. The PUT on an unknown id is 400, since Replace looks
  // for the stored row before it writes.
  const Case cases[] = {
      {"POST", "/core/message", "{}", "", 401},
      {"DELETE", "/core/message/" + id, "", "", 401},
      {"PATCH", "/core/message/read/" + id, "", "", 401},
      {"PATCH", "/core/message/" + id, R"({"optType":"x"})", "", 401},
      {"PATCH", "/core/message/" + id, R"({"optType":"x"})", "u1", 401},
      {"PUT", "/core/message/" + id, R"({"optType":"x"})", "u1", 401},
      {"GET", "/core/message/read?query=nojson", "", "", 400},  // the query is read before the token
      {"PATCH", "/core/message/" + id, R"({"optType":"edited"})", "adm", 200},
      {"PUT", "/core/message/nothere", R"({"optType":"x"})", "adm", 400},
  };
  for (const auto& k : cases) {
    // Names the failing row, as all of them share one EXPECT line.
    SCOPED_TRACE(k.method + " " + k.path + " as " + k.user);
    EXPECT_EQ(Call(k.method, k.path, k.body, k.user).status, k.status);
  }
  EXPECT_EQ(json::Parse(Call("GET", "/core/message/" + id, "", "adm").body).at("optType"), "edited")
      << "only the administrator's change is stored";
}

TEST_P(MessageFrontTest, MessageServiceWithARealClient) {
  // The token and the project travel as call metadata; the refused call below sends the project
  // alone.
  const rpc_test::Metadata u1{{"authorization", served_->TokenOf(project_, "u1")}, {"x-request-project", project_}};
  api::CreateRequest create;
  create.set_data(R"({"messageType":"通知","user":[{"id":"u1"}]})");
  api::Response reply;
  const grpc::Status refused = rpc_test::Call(*stub_, &core::MessageService::Stub::Create, create, reply,
                                              {{"x-request-project", project_}});
  // A refusal may arrive as a gRPC error or as a successful call whose reply has a false status,
  // so the text is taken from whichever applies.
  const std::string text = refused.ok() ? reply.info() : refused.error_message();
  EXPECT_FALSE(refused.ok() && reply.status()) << "no token: refused";
  EXPECT_NE(text.find("无Token认证信息"), std::string::npos) << text;

  ASSERT_TRUE(rpc_test::Call(*stub_, &core::MessageService::Stub::Create, create, reply, u1).ok());
  ASSERT_TRUE(reply.status()) << reply.info();
  EXPECT_EQ(json::Parse(reply.result()), json::Parse(R"({"status":"ok"})"));

  api::QueryRequest query;
  // The projection asks for messageType, and withCount fills the reply's count. That count is 1
  // because the refused create stored nothing.
  query.set_query(R"({"project":{"messageType":1},"withCount":true})");
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::MessageService::Stub::Query, query, reply, u1).ok());
  ASSERT_TRUE(reply.status()) << reply.info();
  EXPECT_EQ(reply.count(), 1);
  EXPECT_EQ(json::Parse(reply.result()).as_array().at(0).at("messageType"), "通知");
}

// This suite runs on SQLite alone.
INSTANTIATE_TEST_SUITE_P(Engines, MessageFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace message
