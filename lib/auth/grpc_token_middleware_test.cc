// The gRPC token check as start-up installs it, inside the frame's chain on a loopback
// server: refusals are Response replies with status false, a passing call reaches the
// operation, and a tenant token reaches it exchanged for a root project token.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/api.pb.h"
#include "lib/auth/token_check.h"
#include "lib/grpc/app.h"
#include "lib/grpc/metadata.h"
#include "lib/grpc/test_support.h"
#include "lib/testing/servers.h"

namespace auth {
namespace {

using rpc_test::Metadata;

// Every answered call names the metadata its operation saw.
rpc::MethodBinding Echo(std::string name) {
  rpc::MethodBinding b;
  b.name = std::move(name);
  b.unary = [](rpc::UnaryCall& call) {
    namespace md = rpc::metadata;
    const md::MD* in = call.context.Get(md::kIncomingKey);
    auto& reply = static_cast<api::Response&>(*call.reply);
    // Tells an answered call from a refusal, whose reply has status false.
    reply.set_status(true);
    // Joined as token|project|extra with a missing key as an empty part, so a test can see both
    // what arrived and what was dropped.
    reply.set_result(md::First(*in, "authorization").value_or("") + "|" +
                     md::First(*in, "x-request-project").value_or("") + "|" +
                     md::First(*in, "x-extra").value_or(""));
  };
  return b;
}

// Starts a server with the token middleware for each test and calls it through a channel. The
// tokens come from the same authority the middleware holds, so they verify and only their type,
// project or form decides the outcome.
class GrpcTokenServer : public ::testing::Test {
 protected:
  void SetUp() override {
    locales_ = testing_support::MakeTempDir("grpc-token-locales");
    // Gives code 100010001 the text that the scheme word case looks for. The temporary stream
    // closes at the end of this statement, so the file is complete before the server is set up
    // with the directory.
    std::ofstream(locales_ + "/zh.yaml") << "100010001: 无效令牌\n";
    Options o;
    o.signing_key = "grpc-loopback-key";
    auth_ = std::make_shared<JWTAuth>(nullptr, o);
    http::Settings s;
    s.locale_dir = locales_;
    s.server.grpc.host = "127.0.0.1";
    // Both hooks are null, so no project is looked up and the cases depend on token and metadata
    // alone.
    server_ = rpc::InitGrpcServer(s, rpc::Grpc{nullptr, {GrpcTokenMiddleware(TokenCheck{auth_, "root", nullptr, nullptr})}},
                                  nullptr);
    // Service and method name together form the path the tests call, "/core.UserService/Get".
    server_->Add(rpc::ServiceBinding{"core.UserService", {Echo("Get")}});
    // GetToken is among the skipped methods, so it answers even without a token.
    server_->Add(rpc::ServiceBinding{"core.AppService", {Echo("GetToken")}});
    server_->Start();
    channel_ = rpc_test::Dial(server_->address());
  }
  void TearDown() override {
    // The server goes first, since it was set up with the directory removed next.
    server_.reset();
    std::filesystem::remove_all(locales_);
  }

  api::Response Call(const std::string& method, const Metadata& md) {
    std::string bytes;
    // An empty request is enough, because Echo reads only the metadata.
    const grpc::Status status = rpc_test::CallRaw(*channel_, method, api::GetOrDeleteRequest().SerializeAsString(),
                                                  &bytes, md);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(status.ok()) << method << ": refusals are replies, not statuses: " << status.error_message();
    api::Response reply;
    reply.ParseFromString(bytes);
    return reply;
  }
  // Takes the type freely, so a test can also make a validly signed token of a type the check does
  // not know.
  std::string Token(const std::string& type, const std::string& project, const std::string& user) const {
    return auth_->GenerateToken({type}, project, user).GetAccessToken();
  }

  std::string locales_;
  std::shared_ptr<JWTAuth> auth_;
  std::unique_ptr<rpc::GrpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(GrpcTokenServer, RefusalsAndPassingCalls) {
  const std::string p1 = Token("project", "p1", "u1");
  struct Case {
    std::string name, method;
    Metadata md;
    std::string refusal;  // the reply's detail; empty: the operation answered
  } cases[] = {
      {"the token operation without metadata", "/core.AppService/GetToken", {}, ""},
      {"no token", "/core.UserService/Get", {{"x-request-project", "p1"}}, "元数据中无Token认证信息"},
      {"empty token", "/core.UserService/Get", {{"authorization", ""}, {"x-request-project", "p1"}},
       "元数据中无Token认证信息"},
      {"scheme word in front", "/core.UserService/Get", {{"authorization", "Bearer " + p1}, {"x-request-project", "p1"}},
       "无效令牌"},
      {"same project", "/core.UserService/Get", {{"authorization", p1}, {"x-request-project", "p1"}}, ""},
      {"other project", "/core.UserService/Get", {{"authorization", p1}, {"x-request-project", "p2"}},
       "元数据中项目id与认证中项目id不一致"},
      {"project differs in case", "/core.UserService/Get", {{"authorization", p1}, {"x-request-project", "P1"}},
       "元数据中项目id与认证中项目id不一致"},
      {"no project", "/core.UserService/Get", {{"authorization", p1}}, "元数据中无项目id信息"},
      {"unknown token type", "/core.UserService/Get",
       {{"authorization", Token("device", "p1", "u1")}, {"x-request-project", "p1"}}, "未知token类型"},
  };
  // A missing and an empty authorization both read as an empty string and get the same refusal.
  // Projects are compared byte by byte: a token for p1 is refused with P1 just as with p2.
  for (const auto& c : cases) {
    const api::Response reply = Call(c.method, c.md);
    if (c.refusal.empty()) {
      EXPECT_TRUE(reply.status()) << c.name << ": " << reply.detail();
    } else {
      EXPECT_FALSE(reply.status()) << c.name;
      // Looks for the text anywhere in info, so the reply may carry more around it.
      EXPECT_NE(reply.info().find(c.refusal), std::string::npos) << c.name << ": " << reply.info();
    }
  }
}

TEST_F(GrpcTokenServer, ATenantTokenReachesTheOperationAsARootProjectToken) {
  // The token names project "tenant" and user "t1" while the metadata names p9, so the assertions
  // below can tell an exchanged token from the one sent.
  const api::Response reply = Call(
      "/core.UserService/Get",
      {{"authorization", Token("vsk", "tenant", "t1")}, {"x-request-project", "p9"}, {"x-extra", "dropped"}});
  ASSERT_TRUE(reply.status()) << reply.detail();
  const std::string& seen = reply.result();
  // A JWT is base64url parts joined by dots and holds no bar, so the first bar ends the token.
  const std::string token = seen.substr(0, seen.find('|'));
  // What follows the token is the project and an empty third part: x-extra was sent but did not
  // reach the operation.
  EXPECT_EQ(seen.substr(token.size()), "|p9|") << "exactly the two keys go on";
  // Parsing also shows that the new token was signed with the authority's key; had the original
  // been passed on, the project would be "tenant" and the user "t1".
  const TokenOwner owner = auth_->ParseUserID(token);
  EXPECT_EQ(owner.project_id, "p9");
  EXPECT_EQ(owner.user_id, "root");
  EXPECT_EQ(owner.custom.token_type, "project");
}

}  // namespace
}  // namespace auth
