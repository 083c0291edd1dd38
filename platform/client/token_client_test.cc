/*
 * Checks how service tokens are fetched, cached and attached to calls, with an in-memory registry
 * and scripted gRPC servers standing in for the issuers. The fixture routes service vsk to one
 * fake server and core to another, so call counts and recorded calls show which issuer was asked
 * and with what metadata. The later tests leave the fixture and mostly use a counting token
 * source, which shows whether a token was requested at all as well as which headers came out.
 */
#include "platform/client/token_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/errors/response_error.h"
#include "platform/api/apicontext.h"
#include "platform/api/apitransport.h"
#include "platform/client/credential.h"
#include "platform/client/sub_client.h"
#include "api/api.pb.h"
#include "platform/client/test_doubles.h"

namespace platform::client {
namespace {

using testing::InstanceOf;
using testing::MemoryRegistry;
using testing::MessageOf;
using testing::TokenReply;

// Cuts the clock down to whole seconds, the unit in which the scripted expiry times are given.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// GoogleTest builds a new fixture for each test, so call counts and registry contents start
// afresh. registry_ has to be declared ahead of the two SubClients, whose initializers take it.
class TokenClientTest : public ::testing::Test {
 protected:
  TokenClientTest() {
    registry_.Set("vsk", {InstanceOf(tenant_)});
    registry_.Set("core", {InstanceOf(core_)});
  }

  // Each call yields a client with nothing cached, so its first Token() has to reach an issuer.
  // Only the type and project vary; the key pair is fixed so that a test can look for it in the
  // request.
  std::unique_ptr<TokenClient> Make(std::string type, std::string project = "") {
    Config config;
    config.type = std::move(type);
    config.project_id = std::move(project);
    config.ak = "key";
    config.sk = "secret";
    config.timeout = 30;
    auto tokens = std::make_unique<TokenClient>(config);
    // The tenant issuer's connection goes first and the core's second. Both are pointers to
    // fixture members, so the client must not outlive the fixture.
    tokens->SetClient(&vsk_, &core_client_);
    return tokens;
  }

  MemoryRegistry registry_;
  fakes::FakeGrpcServer tenant_, core_;
  SubClient vsk_{"vsk", Config{}, registry_, nullptr};
  SubClient core_client_{"core", Config{}, registry_, nullptr};
};

TEST_F(TokenClientTest, TenThreadsOnAFreshClientCauseOneRequest) {
  // The 300 ms delay holds the first request open while the other threads arrive; without it they
  // might simply find a finished token.
  tenant_.Script(kTenantTokenMethod, TokenReply("t1", Now() + 3600, std::chrono::milliseconds(300)));
  auto tokens = Make("tenant");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> got(10);
  for (int i = 0; i < 10; ++i) threads.emplace_back([&, i] { got[i] = tokens->Token(); });
  for (auto& t : threads) t.join();
  for (const std::string& token : got) EXPECT_EQ(token, "t1");
  EXPECT_EQ(tenant_.CallCount(kTenantTokenMethod), 1u);
  // With an hour left on the token, this call is answered from the cache and the count stays at 1.
  EXPECT_EQ(tokens->Token(), "t1");
  EXPECT_EQ(tenant_.CallCount(kTenantTokenMethod), 1u);
}

TEST_F(TokenClientTest, ATokenIsUsedOnlyBeforeItsExpirySecond) {
  auto tokens = Make("tenant");
  tenant_.Script(kTenantTokenMethod, TokenReply("now", Now()));
  // The token is handed out although its expiry has come: expiry decides whether a stored token is
  // reused, not whether a fetched one is returned.
  EXPECT_EQ(tokens->Token(), "now");
  EXPECT_EQ(tokens->Token(), "now");
  EXPECT_EQ(tenant_.CallCount(kTenantTokenMethod), 2u);  // expiring this very second: fetched again

  tenant_.Script(kTenantTokenMethod, TokenReply("past", Now() - 100));
  EXPECT_EQ(tokens->Token(), "past");  // stored and returned once
  tenant_.Script(kTenantTokenMethod, TokenReply("fresh", Now() + 3600));
  EXPECT_EQ(tokens->Token(), "fresh");
  EXPECT_EQ(tokens->Token(), "fresh");
  // Two requests for "now", one for "past" and one for "fresh"; the second "fresh" came from the
  // cache.
  EXPECT_EQ(tenant_.CallCount(kTenantTokenMethod), 4u);
}

TEST_F(TokenClientTest, TenantAndProjectKeysAskTheirOwnIssuer) {
  tenant_.Script(kTenantTokenMethod, TokenReply("tenant-token", Now() + 3600));
  core_.Script(kProjectTokenMethod, TokenReply("project-token", Now() + 3600));

  EXPECT_EQ(Make("tenant")->Token(), "tenant-token");
  const fakes::ReceivedCall tenant_call = tenant_.LastCall(kTenantTokenMethod);
  api::TokenRequest sent;
  // The fake records serialized bytes, so the request is parsed back to see the key pair as the
  // issuer would.
  ASSERT_TRUE(sent.ParseFromString(tenant_call.Request()));
  EXPECT_EQ(sent.ak(), "key");
  EXPECT_EQ(sent.sk(), "secret");
  // A tenant request names no project and carries no authorization, since it is the call that
  // obtains the token.
  EXPECT_TRUE(tenant_call.Values("x-request-project").empty());
  EXPECT_TRUE(tenant_call.Values("authorization").empty());
  EXPECT_EQ(core_.Calls().size(), 0u);

  EXPECT_EQ(Make("project", "p1")->Token(), "project-token");
  EXPECT_EQ(core_.LastCall(kProjectTokenMethod).Values("x-request-project"), std::vector<std::string>{"p1"});

  EXPECT_EQ(Make("project")->Token(), "project-token");  // an empty project still travels
  EXPECT_EQ(core_.LastCall(kProjectTokenMethod).Values("x-request-project"), std::vector<std::string>{""});
  // Still the single tenant request from above: neither project client touched the tenant issuer.
  EXPECT_EQ(tenant_.Calls().size(), 1u);
}

TEST_F(TokenClientTest, FailuresCarryTheirOwnMessages) {
  // An empty and an unrecognised type fail alike, before any request is sent.
  EXPECT_EQ(MessageOf([&] { Make("")->Token(); }), "未知ak、sk类型");
  EXPECT_EQ(MessageOf([&] { Make("admin")->Token(); }), "未知ak、sk类型");

  // The call itself succeeds but the envelope reports failure; its info and detail are joined by a
  // space in the message.
  tenant_.Script(kTenantTokenMethod, fakes::Reply::Of(fakes::Response::Failed(400, "密钥错误", "ak not found")));
  EXPECT_EQ(MessageOf([&] { Make("tenant")->Token(); }), "响应token不成功, 密钥错误 ak not found");

  tenant_.Script(kTenantTokenMethod, fakes::Reply::Of(fakes::Response::Ok("not json")));
  // What follows the prefix is the parser's own wording, so only the start is compared:
  // rfind(prefix, 0) gives 0 exactly when the text begins with it.
  EXPECT_EQ(MessageOf([&] { Make("tenant")->Token(); }).rfind("解析 token 请求结果错误, ", 0), 0u);
  // Well-formed JSON whose expiry is a word, so the failure lies in the field's type and not in
  // the syntax.
  tenant_.Script(kTenantTokenMethod, fakes::Reply::Of(fakes::Response::Ok(R"({"accessToken":"t","expiresAt":"soon"})")));
  EXPECT_EQ(MessageOf([&] { Make("tenant")->Token(); }).rfind("解析 token 请求结果错误, ", 0), 0u);

  registry_.Set("vsk", {});
  EXPECT_EQ(MessageOf([&] { Make("tenant")->Token(); }), "请求token错误, no available instance of service vsk");
  registry_.Set("vsk", {InstanceOf(tenant_)});
  // 14 is gRPC's UNAVAILABLE. Only the status message reaches the text, not the code.
  tenant_.Script(kTenantTokenMethod, fakes::Reply::Error(14, "going away"));
  EXPECT_EQ(MessageOf([&] { Make("tenant")->Token(); }), "请求token错误, going away");
  registry_.Set("vsk", {});

  Config tenant_type;
  tenant_type.type = "tenant";
  // SetClient is never called here, so there is no connection to ask through.
  TokenClient unconnected(tenant_type);
  EXPECT_EQ(MessageOf([&] { unconnected.Token(); }).rfind("获取token客户端错误,", 0), 0u);
  EXPECT_EQ(tenant_.CallCount(kTenantTokenMethod), 4u);  // none of the refusals before a request reached the issuer
}

TEST_F(TokenClientTest, AFailedDialOfTheIssuerIsReported) {
  SubClient fresh{"vsk", Config{}, registry_, nullptr};
  Config tenant_type;
  tenant_type.type = "tenant";
  TokenClient tokens(tenant_type);
  tokens.SetClient(&fresh, &core_client_);
  // Set after SetClient, yet the failure shows up in Token(): the issuer is dialled on first use.
  registry_.FailNext(1);
  EXPECT_EQ(MessageOf([&] { tokens.Token(); }),
            "获取token客户端错误,grpc.Dial error: registry unreachable");
}

// A token source that counts how often it is asked.
class CountingTokens final : public TokenSource {
 public:
  std::string Token() override {
    ++asked;
    return "service-token";
  }
  int asked = 0;
};

TEST(CallAuthorization, ExemptMethodsAndTheCallersOwnTokenGoWithoutTheServiceToken) {
  CountingTokens tokens;
  const ctx::Context plain = ctx::Background();
  // Both GetToken methods are exempt because needing a token to fetch a token would go round in a
  // circle.
  for (const char* method : {"/vsk.UserService/GetToken", "/core.AppService/GetToken", "/grpc.health.v1.Health/Watch"}) {
    EXPECT_EQ(CallAuthorization(tokens, method, plain), std::nullopt) << method;
  }
  // The capital A is deliberate: the caller's token has to be found whatever the case of its key.
  const ctx::Context own = apicontext::GetGrpcContext(plain, {{"x-request-project", "p"}, {"Authorization", "user"}});
  EXPECT_EQ(CallAuthorization(tokens, "/core.LogService/Create", own), std::nullopt);
  EXPECT_EQ(tokens.asked, 0);

  // An empty entry counts as no token, so the service's own is used.
  const ctx::Context empty_own = apicontext::GetGrpcContext(plain, {{"authorization", ""}});
  EXPECT_EQ(CallAuthorization(tokens, "/core.LogService/Create", empty_own), "service-token");
  EXPECT_EQ(CallAuthorization(tokens, "/core.LogService/Create", plain), "service-token");
  EXPECT_EQ(tokens.asked, 2);

  EXPECT_EQ(MessageOf([&] { CallAuthorization(tokens, "", plain); }), "客户端上下文错误");
}

TEST(TokenMiddleware, SetsTheServiceHeadersAndKeepsTheCallersToken) {
  CountingTokens tokens;
  RestMiddleware middleware = TokenMiddleware(tokens);

  RestRequest request{"GET", "/core/t/schema", "", {{"request-type", "user"}}};
  middleware(ctx::Background(), request);
  // The whole map is compared, so a leftover request-type entry in the old spelling would fail the
  // test.
  EXPECT_EQ(request.headers, (std::map<std::string, std::string>{{"Request-Type", "service"},
                                                                 {"Authorization", "Bearer service-token"}}));
  EXPECT_EQ(tokens.asked, 1);

  const ctx::Context with_transport = apitransport::NewClientContext(
      ctx::Background(), {{{"authorization", "Bearer user"}, {"Request-Type", "user"}, {"X-Trace", "1"}}});
  RestRequest own{"GET", "/core/t/schema", "", {}};
  middleware(with_transport, own);
  // The caller's headers are copied in and its authorization is kept, while Request-Type is forced
  // from user to service. The source is not asked, so the count below stays at 1.
  EXPECT_EQ(own.headers, (std::map<std::string, std::string>{
                             {"authorization", "Bearer user"}, {"Request-Type", "service"}, {"X-Trace", "1"}}));
  EXPECT_EQ(tokens.asked, 1);
}

TEST(TokenMiddleware, ATokenFailureStopsTheRequest) {
  // A default Config has no usable type, so Token() throws, and the exception passes out through
  // the middleware.
  TokenClient unknown_type{Config{}};
  RestMiddleware middleware = TokenMiddleware(unknown_type);
  RestRequest request{"GET", "/vsk/project", "", {}};
  EXPECT_EQ(MessageOf([&] { middleware(ctx::Background(), request); }), "未知ak、sk类型");
}

}  // namespace
}  // namespace platform::client
