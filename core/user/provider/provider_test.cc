// UserService and AppService through the service's own gRPC server on loopback, called by
// a real client: the frame's refusals, reads without secrets, writes as the root user for
// the service's own identities only, and the token exchange's slot.
#include <gtest/gtest.h>

#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "core/auth/logic.h"
#include "core/role/reads.h"
#include "core/router/grpc_router.h"
#include "core/user/handler_test_support.h"
#include "core/user/provider/provider.h"
#include "lib/crypto/password.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"

namespace user {
namespace {

using testing::Doc;
using testing::UserRoutesTest;

// Runs both providers behind a gRPC server on loopback, over the users, auth and store of the base
// fixture, so a test can write through HTTP, call through gRPC and then look at the rows
// themselves. Each test gets its own server and channel.
class ProviderTest : public UserRoutesTest {
 protected:
  void SetUp() override {
    UserRoutesTest::SetUp();
    // Without a database client there is nothing to serve. The server then stays null, which
    // TearDown checks for.
    if (!client_) return;
    admin_ = RegisterAdmin();
    router_ = std::make_shared<router::GrpcRouter>();
    // The access check answers before a provider is reached: a call without a token gets "未找到令牌"
    // from here and not the text of the provider's own metadata check.
    router_->SetAccessCheck(auth::NewAccessCheck({auth_, "admin", client_, role::store::NewAdminCheck(client_)}));
    // The null stands for the login contexts, without which GetCurrentUserInfo refuses; no test
    // here calls it. "admin" is the root user that WriteOf compares with.
    router_->Serve(core::Bind(std::make_shared<provider::UserProvider>(users_, auth_, "admin", nullptr)), Methods());
    router_->Serve(core::Bind(std::make_shared<provider::AppProvider>(users_, auth_)), AppMethods());
    http::Settings config;
    config.server.grpc.host = "127.0.0.1";
    // The locales are looked up below CORE_SOURCE_DIR, or below the working directory when the
    // variable is unset.
    config.locale_dir = std::string(getenv("CORE_SOURCE_DIR") ? getenv("CORE_SOURCE_DIR") : ".") + "/locales";
    server_grpc_ = rpc::InitGrpcServer(config, rpc::Grpc{router_, {}}, nullptr);
    server_grpc_->Start();
    // The address is taken from the started server, as the config above sets only a host.
    channel_ = rpc_test::Dial(server_grpc_->address());
    users_stub_ = core::UserService::NewStub(channel_);
    apps_stub_ = core::AppService::NewStub(channel_);
  }
  // The client side goes first, stubs before their channel, then the server stops. The base
  // fixture comes last, since the providers share its users and auth.
  void TearDown() override {
    users_stub_.reset();
    apps_stub_.reset();
    channel_.reset();
    if (server_grpc_) server_grpc_->Stop();
    UserRoutesTest::TearDown();
  }

  // An empty token leaves the authorization entry out, so As("") is a call without a token and not
  // one with an empty token.
  rpc_test::Metadata As(const std::string& token) {
    rpc_test::Metadata md{{"x-request-project", project_}};
    if (!token.empty()) md.emplace("authorization", token);
    return md;
  }
  // The bare token of a user, as the platform's services send it.
  std::string Bare(const std::string& user_id) {
    // Made by the same auth_ that the access check and the providers use, so no login is needed
    // first.
    return auth_->GenerateToken({"project"}, project_, user_id).GetAccessToken();
  }
  template <class Method, class Request>
  api::Response UserCall(Method m, const Request& r, const rpc_test::Metadata& md) {
    // A refusal travels inside the reply as status, code and detail while the gRPC call itself
    // succeeds, so only the transport is expected to be OK here and the tests judge the reply.
    api::Response reply;
    EXPECT_TRUE(rpc_test::Call(*users_stub_, m, r, reply, md).ok());
    return reply;
  }

  // What RegisterAdmin returned; passed to Call for the HTTP writes made as the admin.
  std::string admin_;
  std::shared_ptr<router::GrpcRouter> router_;
  std::unique_ptr<rpc::GrpcServer> server_grpc_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<core::UserService::Stub> users_stub_;
  std::unique_ptr<core::AppService::Stub> apps_stub_;
};

using Stub = core::UserService::Stub;

// The cases go inward: the access check, then the parsing of the query, then the parsing of the
// document. Each must fail in the reply with a text that tells which step refused.
TEST_P(ProviderTest, FrameRefusals) {
  api::GetOrDeleteRequest get;
  get.set_id("admin");
  api::QueryRequest bad;
  bad.set_query("{not json");
  api::UpdateRequest wrong_kind;
  wrong_kind.set_id("admin");
  // One body serves two cases. Without metadata the missing token is reported; with the root's
  // token the same body reaches UserDocOf, where the text "yes" fails as isSuper and the message
  // names the key.
  wrong_kind.set_data(R"({"isSuper":"yes"})");
  struct Case {
    const char* name;
    std::function<api::Response()> call;
    const char* detail;
  };
  const std::string root = Bare("admin");
  const Case cases[] = {
      // The caller's kind is checked before the provider reads anything.
      {"no token", [&] { return UserCall(&Stub::Get, get, {{"x-request-project", project_}}); }, "未找到令牌"},
      {"no project", [&] { return UserCall(&Stub::Get, get, {{"authorization", root}}); }, "无访问权限"},
      {"no metadata", [&] { return UserCall(&Stub::Update, wrong_kind, {}); }, "未找到令牌"},
      {"bad query", [&] { return UserCall(&Stub::Query, bad, As(root)); }, "unmarshal query err,"},
      {"wrong kind", [&] { return UserCall(&Stub::Update, wrong_kind, As(root)); }, "isSuper"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const api::Response r = tc.call();
    EXPECT_FALSE(r.status());
    EXPECT_NE(r.detail().find(tc.detail), std::string::npos) << r.detail() << " / " << r.info();
  }
}

TEST_P(ProviderTest, ReadsCarryNoSecrets) {
  // The search for oldPwdList below means something only if bob has an old password to keep, hence
  // noRepeatPwd and the password change after his creation.
  SetUserExpand(R"({"noRepeatPwd":true})");
  ASSERT_EQ(Call("POST", "/core/user", R"({"id":"bob","name":"bob","password":"pw1234"})", admin_).status, 200);
  ASSERT_EQ(Call("PATCH", "/core/user/bob", R"({"password":"pw5678","password2":"pw5678"})", admin_).status, 200);
  ASSERT_EQ(Call("POST", "/core/app", R"({"id":"robot","name":"robot","password":"app-secret"})", admin_).status,
            200);
  const std::string root = Bare("admin");
  api::GetOrDeleteRequest get;
  get.set_id("bob");
  const api::Response one = UserCall(&Stub::Get, get, As(root));
  ASSERT_TRUE(one.status()) << one.detail();
  EXPECT_EQ(one.code(), 200);
  EXPECT_EQ(one.info(), "ok");
  EXPECT_EQ(Doc(one.result()).at("name"), "bob");
  api::QueryRequest all;
  const api::Response list = UserCall(&Stub::Query, all, As(root));
  ASSERT_TRUE(list.status()) << list.detail();
  // A list reply leaves count at 0, so its length has to be read from the result.
  EXPECT_EQ(list.count(), 0);
  // An unfiltered list holds applications beside people: admin, bob and robot make three.
  EXPECT_GE(json::Parse(list.result()).as_array().size(), 3u);
  // The raw text is searched instead of single keys, so a secret is found wherever in the document
  // it sits.
  for (const std::string& text : {one.result(), list.result()}) {
    EXPECT_EQ(text.find("oldPwdList"), std::string::npos) << text;
    EXPECT_EQ(text.find("argon2"), std::string::npos) << text;
  }
  // The app secret reaches the root user; an ordinary caller sees no password at all.
  api::GetOrDeleteRequest robot;
  robot.set_id("robot");
  api::Response app;
  ASSERT_TRUE(rpc_test::Call(*apps_stub_, &core::AppService::Stub::Get, robot, app, As(root)).ok());
  EXPECT_EQ(Doc(app.result()).at("password"), "app-secret") << app.result();
  api::Response apps;
  api::QueryRequest other_type;
  // The provider replaces this type with "app", so robot alone comes back, without bob or the
  // admin.
  other_type.set_query(R"({"filter":{"type":"user"}})");
  ASSERT_TRUE(rpc_test::Call(*apps_stub_, &core::AppService::Stub::Query, other_type, apps, As(root)).ok());
  const json::array found = json::Parse(apps.result()).as_array();
  ASSERT_EQ(found.size(), 1u) << apps.result();
  EXPECT_EQ(found[0].at("id"), "robot");
  // Either robot is not visible to bob and the answer is empty, or it is visible and comes without
  // its password. Both satisfy the check.
  const api::Response seen_by_bob = UserCall(&Stub::Get, robot, As(Bare("bob")));
  EXPECT_EQ(seen_by_bob.result().find("app-secret"), std::string::npos) << seen_by_bob.result();
}

// Follows one user, carol, through create, update, replace and delete, comparing the replies with
// the stored rows. bob, an ordinary user, is refused; the application robot and the root user are
// let in.
TEST_P(ProviderTest, WritesActAsRootForTheServiceIdentitiesOnly) {
  ASSERT_EQ(Call("POST", "/core/user", R"({"id":"bob","name":"bob","password":"pw1234"})", admin_).status, 200);
  ASSERT_EQ(Call("POST", "/core/app", R"({"id":"robot","name":"robot","password":"app-secret"})", admin_).status,
            200);
  // The HTTP writes above may have logged already, so the later check compares with this count and
  // not with zero.
  const int64_t logs_before = CountRows("log", {{"type", "用户修改"}});

  api::CreateRequest create;
  create.set_data(R"({"name":"carol","password":"c-pass-1","unknownKey":1})");
  const api::Response by_bob = UserCall(&Stub::Create, create, As(Bare("bob")));
  EXPECT_FALSE(by_bob.status());
  EXPECT_EQ(by_bob.code(), 401);
  // The refusal has to come before the write, so the missing row matters as much as the 401.
  EXPECT_EQ(CountRows("user", {{"name", "carol"}}), 0);

  // robot is not the root user, so WriteOf lets it in through ActsForService.
  const api::Response created = UserCall(&Stub::Create, create, As(Bare("robot")));
  ASSERT_TRUE(created.status()) << created.detail();
  const json::object answer = Doc(created.result());
  // The answer is the document as sent after the schema: no id, because the request gave none, and
  // examineStatus as an empty text, because the schema writes it always. That is why carol's id is
  // read from the store below.
  EXPECT_FALSE(answer.contains("id"));
  EXPECT_FALSE(answer.contains("unknownKey"));
  EXPECT_FALSE(answer.contains("password")) << created.result();
  EXPECT_EQ(answer.at("examineStatus"), "");
  auto carol = store_->GetByName(c_, project_, "carol");
  // The stored password is verified and not compared, as the row does not hold the plain text.
  EXPECT_TRUE(crypto::VerifyPassword(carol.Text("password"), "c-pass-1"));
  const std::string carol_id = carol.Text("id");

  const std::string root = Bare("admin");
  api::UpdateRequest update;
  update.set_id(carol_id);
  update.set_data(R"({"email":"c@x"})");
  ASSERT_TRUE(UserCall(&Stub::Update, update, As(root)).status());
  EXPECT_EQ(store_->Get(c_, project_, carol_id).Text("email"), "c@x");
  update.set_data(R"({"password":"c-pass-2","password2":"c-pass-2"})");
  ASSERT_TRUE(UserCall(&Stub::Update, update, As(root)).status());
  // The update just made is the only password change in this test, hence exactly one row.
  EXPECT_EQ(CountRows("log", {{"type", "密码修改"}}), 1) << "the password log is written for services too";
  EXPECT_EQ(CountRows("log", {{"type", "用户修改"}}), logs_before) << "no change log for a service";

  api::UpdateRequest replace;
  replace.set_id(carol_id);
  replace.set_data(R"({"name":"carol","phone":"7"})");
  ASSERT_TRUE(UserCall(&Stub::Replace, replace, As(root)).status());
  EXPECT_EQ(store_->Get(c_, project_, carol_id).Text("phone"), "7");
  // The replacement named no password, yet the one set before must still verify: a replace does
  // not wipe it.
  EXPECT_TRUE(crypto::VerifyPassword(store_->Get(c_, project_, carol_id).Text("password"), "c-pass-2"));

  api::GetOrDeleteRequest del;
  del.set_id(carol_id);
  // Tried while carol still exists, so the refusal cannot come from a missing row.
  EXPECT_FALSE(UserCall(&Stub::Delete, del, As(Bare("bob"))).status());
  const api::Response deleted = UserCall(&Stub::Delete, del, As(root));
  ASSERT_TRUE(deleted.status()) << deleted.detail();
  EXPECT_EQ(deleted.result(), R"({"status":"ok"})");
  EXPECT_EQ(CountRows("user", {{"id", carol_id}}), 0);

  api::UpdateRequest protected_app;
  protected_app.set_id("defaultApp");
  protected_app.set_data("{}");
  // The empty object passes UserDocOf and the root user passes WriteOf, so this code comes from
  // the update itself, which refuses the id.
  EXPECT_EQ(UserCall(&Stub::Update, protected_app, As(root)).code(), 120190013);
}

// The token exchange is the login's: the users serve only the list and the read of
// AppService.
TEST_P(ProviderTest, TokenExchangeIsNotTheUsers) {
  // Here the gRPC status is the answer, where the other tests read the reply: a method that is not
  // served ends as UNIMPLEMENTED, even for a call without a token.
  api::TokenRequest ask;
  ask.set_ak("key");
  ask.set_sk("secret");
  api::Response reply;
  grpc::Status s = rpc_test::Call(*apps_stub_, &core::AppService::Stub::GetToken, ask, reply, As(""));
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED) << s.error_message();
}

INSTANTIATE_TEST_SUITE_P(Engines, ProviderTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace user
