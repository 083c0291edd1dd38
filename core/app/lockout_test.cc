// Failed logins lock an account for the client they came from only: ten wrong passwords of
// a user, or ten wrong secrets of an application's token exchange (HTTP and gRPC), from one
// address leave the right password working from every other address.
#include <gtest/gtest.h>

#include "core/app/access_test_support.h"
#include "lib/grpc/peer.h"

namespace app::access_test {
namespace {

class Lockout : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (!g_.graph) return;
    // Behind a proxy on loopback, whose forwarded address names the client.
    g_.settings->app.server.http.trusted_proxies = {"127.0.0.1"};
    Served served = Serve(g_);
    projects_ = std::move(served.projects);
    server_ = std::move(served.server);
    ASSERT_EQ(Fetch("PATCH", "/core/setting", g_.Token(kProject, "root"), R"({"notShowCode":true})").status, 200);
  }
  int LogIn(const std::string& from, const std::string& password) {
    return Fetch("POST", "/core/auth/login", "", R"({"username":"alice","password":")" + password + R"("})",
                 {"X-Forwarded-For: " + from})
        .status;
  }
  int Exchange(const std::string& from, const std::string& secret) {
    return Fetch("GET", "/core/auth/token?appkey=app1&appsecret=" + secret, "", "", {"X-Forwarded-For: " + from})
        .status;
  }
  // AppService.GetToken from the peer; true when it gave a token.
  bool GrpcExchange(const rpc::MethodBinding& m, const std::string& peer, const std::string& secret) {
    const ctx::Context c = ctx::Context()
                               .With(rpc::metadata::kIncomingKey, rpc::metadata::MD{{"x-request-project", kProject}})
                               .With(rpc::kPeerAddressKey, peer);
    api::TokenRequest request;
    request.set_ak("app1");
    request.set_sk(secret);
    api::Response reply;
    rpc::UnaryCall call{c, "/core.AppService/GetToken", &request, &reply};
    try {
      m.unary(call);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};

TEST_F(Lockout, TenWrongPasswordsLockTheirAddressOnly) {
  for (int i = 0; i < 10; ++i) EXPECT_NE(LogIn("10.0.0.1", "wrong"), 200) << i;
  EXPECT_NE(LogIn("10.0.0.1", "alice-pass"), 200) << "locked for the address that guessed";
  EXPECT_EQ(LogIn("10.0.0.2", "alice-pass"), 200) << "another address logs in";
  EXPECT_NE(LogIn("10.0.0.1", "alice-pass"), 200) << "still locked there";
}

TEST_F(Lockout, TenWrongSecretsLockTheirAddressOnlyOverHttpAndGrpc) {
  for (int i = 0; i < 10; ++i) EXPECT_NE(Exchange("10.0.1.1", "wrong"), 200) << i;
  EXPECT_NE(Exchange("10.0.1.1", "s3"), 200);
  EXPECT_EQ(Exchange("10.0.1.2", "s3"), 200);

  Captured services;
  g_.graph->grpc_router->RegisterAPI(services);
  const rpc::MethodBinding& get_token = Operation(services, "/core.AppService/GetToken");
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(GrpcExchange(get_token, "10.0.2.1", "wrong")) << i;
  EXPECT_FALSE(GrpcExchange(get_token, "10.0.2.1", "s3")) << "locked for the peer that guessed";
  EXPECT_TRUE(GrpcExchange(get_token, "10.0.2.2", "s3")) << "another peer gets its token";
  EXPECT_EQ(Exchange("10.0.1.2", "s3"), 200);
}

}  // namespace
}  // namespace app::access_test
