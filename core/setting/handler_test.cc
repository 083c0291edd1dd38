// The settings routes over loopback HTTP and SettingService through the service's gRPC
// server with a real client: token answers, administrator writes, masked credentials.
#include <gtest/gtest.h>

#include <iterator>
#include <map>

#include "lib/db/factory.h"
#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "core/router/grpc_router.h"
#include "core/setting/document/dependency.h"
#include "core/setting/module.h"
#include "core/setting/provider/provider.h"
#include "core/user/face/privileged_caller.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace setting {
namespace {

// Mounts the handler through Routes() under "/core", so the tests run against the module's own
// route table instead of a second list that could drift from it.
class SettingRouter : public http::IRouter {
 public:
  explicit SettingRouter(std::shared_ptr<const handler::Setting> h) : handler_(std::move(h)) {}
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup core = e.Group("/core");
    frame::AddRouteTable(core, handler_, Routes());
  }

 private:
  std::shared_ptr<const handler::Setting> handler_;
};

// One project with two users, served over HTTP and gRPC at once from the same Reads, Access and
// token authority, so both doors can be held to the same answers.
class SettingRoutesTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // SetUp can end here or at the Redis line with nothing built, so TearDown must cope with null
    // members.
    if (!client_) return;
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    settings::JWTAuth jwt;
    jwt.signing_key = "setting-routes-key";
    jwt.redis_prefix = redisdb::testing::TestKey("blacklist:");
    auth_ = auth::NewAuth(redis_, jwt);

    // An administrator by flag and an ordinary user.
    const auto& users = entity::UserSchema();
    client_->CreateTable(c_, project_, users.TableName(), users.Table());
    std::vector<db::Record> rows;
    for (const char* doc : {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"u1","name":"u1"})"}) {
      rows.push_back({users.ToEntity(json::Parse(doc).as_object()), &users.Table()});
    }
    client_->Save(c_, project_, users.TableName(), &rows);

    auto key = std::make_shared<entity::CredentialKey>("routes-key");
    // One store is behind both reads and writes, with the same credential key, so what a PUT seals
    // a GET can open again.
    auto store = store::NewSetting(client_, key);
    // The configured warning kinds are empty, which selects the built-in seven.
    auto reads = std::make_shared<logic::Reads>(store, std::make_shared<logic::DependencyHolder>(), "");
    auto writes = std::make_shared<logic::Writes>(store, nullptr);
    auto access = std::make_shared<logic::Access>(user::logic::PrivilegedCaller(client_, nullptr, "root"));
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "debug";
    server_ = std::make_unique<http_test::EngineServer>(http::BuildEngine(
        hs, http::Http{std::make_shared<SettingRouter>(std::make_shared<handler::Setting>(reads, writes, access, auth_)), {}},
        nullptr));

    grpc_router_ = std::make_shared<router::GrpcRouter>();
    // PassEveryCaller stands in for the frame's access check, leaving the token tests to
    // SettingProvider, which gets auth_ for them.
    grpc_router_->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    grpc_router_->Serve(core::Bind(std::make_shared<provider::SettingProvider>(reads, access, auth_)), Methods());
    http::Settings config;
    // No port is set here; the channel below dials the address the started server reports, so
    // Start must come before Dial.
    config.server.grpc.host = "127.0.0.1";
    config.locale_dir = std::string(getenv("CORE_SOURCE_DIR") ? getenv("CORE_SOURCE_DIR") : ".") + "/locales";
    grpc_ = rpc::InitGrpcServer(config, rpc::Grpc{grpc_router_, {}}, nullptr);
    grpc_->Start();
    channel_ = rpc_test::Dial(grpc_->address());
    stub_ = core::SettingService::NewStub(channel_);
  }
  // Goes from client to server: the stub and its channel are released before the gRPC server
  // stops, and the base's database goes last because both servers read from it.
  void TearDown() override {
    stub_.reset();
    channel_.reset();
    if (grpc_) grpc_->Stop();
    server_.reset();
    EngineTest::TearDown();
  }

  // An empty token sends no Authorization header at all, which is a different case from a bad
  // token: a GET of the document answers {} for the first and 400 for the second.
  http_test::Reply Call(const std::string& method, const std::string& path, std::string body = {},
                        std::string token = {}) {
    http_test::Options o;
    o.headers = {"x-request-project: " + project_, "Content-Type: application/json"};
    if (!token.empty()) o.headers.push_back("Authorization: " + token);
    o.body = std::move(body);
    return http_test::Fetch(method, server_->Url(path), o);
  }
  // Gives the complete header value for HTTP; the gRPC test takes the bare access token from the
  // same generator.
  std::string TokenOf(const std::string& user_id) {
    return auth_->GenerateToken({"project"}, project_, user_id).AuthorizationValue();
  }
  // Reads through client_ instead of the store, so credentials appear as the columns hold them.
  // All rows are joined, text columns only, as in "name=p;layout=a;". Two equal results therefore
  // mean that no text column changed and no row with text was added.
  std::string StoredRow() {
    db::Holder h;
    client_->FindFilter(c_, project_, "setting", {}, &h);
    std::string all;
    for (const auto& row : h.rows) {
      for (const auto& [column, value] : row.values) {
        if (const auto* text = std::get_if<std::string>(&value)) all += column + "=" + *text + ";";
      }
    }
    return all;
  }

  ctx::Context c_;
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<auth::JWTAuth> auth_;
  std::unique_ptr<http_test::EngineServer> server_;
  std::shared_ptr<router::GrpcRouter> grpc_router_;
  std::unique_ptr<rpc::GrpcServer> grpc_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<core::SettingService::Stub> stub_;
};

// The order matters: refusals come first while nothing is stored, then the administrator's PUT,
// then an ordinary user's writes against a snapshot of that row, then a PATCH, and last the reads
// as administrator, user and caller without a token.
TEST_P(SettingRoutesTest, TokensAndAdministrators) {
  const std::string admin = TokenOf("adm"), user = TokenOf("u1");
  const std::string body = R"({"name":"p","layout":"a","email":{"host":"h","password":"mail-pw"}})";

  auto none = Call("GET", "/core/setting");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "{}");
  EXPECT_EQ(none.Header("count"), "0");
  // A write without a token is refused just like one with a bad token; only the GET is lenient,
  // and only when the token is absent.
  struct Refused {
    const char* method;
    std::string token;
  } refused[] = {{"GET", "Bearer not-a-token"}, {"PUT", ""}, {"PUT", "Bearer not-a-token"}, {"PATCH", ""}};
  for (const auto& k : refused) {
    auto r = Call(k.method, "/core/setting", body, k.token);
    EXPECT_EQ(r.status, 400) << k.method << " " << k.token;
    EXPECT_EQ(json::Parse(r.body).at("code"), 123456789) << k.method << " " << k.token;
  }

  // Starts before the first accepted write, so the check at the end covers the log lines of the
  // requests that store, decrypt and mask the password.
  testing_support::CapturedLog log;
  auto put = Call("PUT", "/core/setting", body, admin);
  ASSERT_EQ(put.status, 200) << put.body;
  // Kept to show later that the PATCH merged into this row and did not make a new one.
  const json::value id = json::Parse(put.body).at("InsertedID");
  const std::string before = StoredRow();
  EXPECT_EQ(before.find("mail-pw"), std::string::npos) << "stored encrypted";

  // The token of "u1" is valid, so these calls pass CallerOf and fail at the administrator test:
  // 401, not 400.
  for (const char* method : {"PUT", "PATCH"}) {
    auto r = Call(method, "/core/setting", R"({"layout":"b"})", user);
    EXPECT_EQ(r.status, 401) << method << r.body;
    EXPECT_EQ(StoredRow(), before) << method << ": nothing written";
  }
  // Covers three cases of a merge: "layout" has a value and is replaced, "logo" is null and is
  // cleared, and "email" is not named, so its password must still be readable below.
  auto patch = Call("PATCH", "/core/setting", R"({"layout":"c","logo":null})", admin);
  EXPECT_EQ(patch.status, 200);
  EXPECT_EQ(json::Parse(patch.body), json::Parse(R"({"status":"OK"})"));

  auto clear = Call("GET", "/core/setting", {}, admin);
  ASSERT_EQ(clear.status, 200);
  EXPECT_EQ(json::Parse(clear.body).at("email").at("password"), "mail-pw");
  EXPECT_EQ(json::Parse(clear.body).at("layout"), "c");
  EXPECT_EQ(json::Parse(clear.body).at("id"), id);
  // The query asks for "withCount", so the Count header carries the number of matching rows, here
  // 1.
  auto masked = Call("GET", "/core/setting?query=" + std::string("%7B%22withCount%22%3Atrue%7D"), {}, user);
  ASSERT_EQ(masked.status, 200);
  EXPECT_EQ(json::Parse(masked.body).at("email").at("password"), "******");
  EXPECT_EQ(masked.Header("count"), "1");
  auto part = Call("GET", "/core/setting/part");
  EXPECT_EQ(part.status, 200);
  EXPECT_EQ(json::Parse(part.body).at("layout"), "c");
  // "email" is not among the public keys, so it must be missing altogether, not merely masked.
  EXPECT_FALSE(json::Parse(part.body).as_object().contains("email"));
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("mail-pw"), std::string::npos) << line;
}

// A credential may sit in any block of the settings, at any depth and in any case form:
// each block of the document gets one, which is stored sealed, shown to an administrator
// and masked for anyone else.
TEST_P(SettingRoutesTest, EveryBlockSealsItsNamedSecrets) {
  // The names rotate with n and the depth alternates with it: n = 0 puts "password" directly in
  // its block, n = 1 puts "Pwd" under "nested", and n = 6 starts again with "password". As six is
  // even, a name keeps its depth on each round.
  const char* const names[] = {"password", "Pwd", "secret", "appSecret", "SECRETKEY", "token"};
  json::object doc{{"name", "p"}};
  std::map<std::string, std::string> secrets;  // block -> its secret's text
  size_t n = 0;
  // The blocks come from the schema, so a JSON column added there is tested without a change here.
  // Fields with another rule hold no nested members and are passed over.
  for (const entity::Field& f : entity::SettingSchemaNoStruct().fields()) {
    if (f.rule != entity::FieldRule::kJson) continue;
    // The text carries the block's key, so a leak can be traced to the block it came from.
    const std::string text = "S3CR-" + f.key;
    // Every other block holds it one level down.
    json::object member{{names[n % std::size(names)], text}};
    json::value inner = n % 2 == 0 ? json::value(member) : json::value(json::object{{"nested", member}});
    // List columns take an array, so their object is wrapped as the single element.
    const bool list = f.type == entity::DocType::kObjectList || f.type == entity::DocType::kRecordList;
    doc[f.key] = list ? json::value(json::array{inner}) : inner;
    secrets[f.key] = text;
    ++n;
  }
  // Guards the loops below, which would pass without checking anything if the schema gave no
  // blocks.
  ASSERT_GT(secrets.size(), 30u);
  // Replaces whatever the loop put there, but with the same "S3CR-" plus key text, so an entry for
  // this block in secrets still holds. "appId" is the plain neighbour that must stay readable.
  doc["wechat"] = json::object{{"appId", "wx1"}, {"appSecret", "S3CR-wechat"}};
  const auto put = Call("PUT", "/core/setting", json::Marshal(doc), TokenOf("adm"));
  ASSERT_EQ(put.status, 200) << put.body;
  const std::string stored = StoredRow();
  const auto shown = Call("GET", "/core/setting", {}, TokenOf("adm"));
  const auto masked = Call("GET", "/core/setting", {}, TokenOf("u1"));
  ASSERT_EQ(shown.status, 200);
  ASSERT_EQ(masked.status, 200);
  // Searches the raw row and body text, not a parsed member, so a secret that surfaces under
  // another key or depth is found too.
  for (const auto& [block, text] : secrets) {
    EXPECT_EQ(stored.find(text), std::string::npos) << block << " stored in the clear";
    EXPECT_EQ(masked.body.find(text), std::string::npos) << block << " shown to a user";
    // The read puts the running dependency list in place of the stored one.
    if (block != "dependencies") {
      EXPECT_NE(shown.body.find(text), std::string::npos) << block << " lost";
    }
  }
  EXPECT_EQ(json::Parse(masked.body).at("wechat").at("appSecret"), "******");
  EXPECT_EQ(json::Parse(masked.body).at("wechat").at("appId"), "wx1");
}

// Credentials are known by the end of their names, in any case form, and other "...key"
// names stay readable; a block written before the rule is masked at once and sealed by its
// next write.
TEST_P(SettingRoutesTest, SecretsAreKnownByTheirNamesEnd) {
  const std::string admin = TokenOf("adm");
  // Nothing was stored by this test before, so the patch becomes the document; sealing must
  // therefore work on this path as well as on PUT.
  const auto put = Call("PATCH", "/core/setting",
                        R"({"sms":{"accessKeySecret":"SMS-AKS-222","key":"PLAIN-KEY-111","ClientSecret":"CS-3",
                             "smtpPassword":"SP-4","apiToken":"AT-5","private_key":"PK-6","accessKeyId":"AKI-7",
                             "publicKey":"PUB-8"}})",
                        admin);
  ASSERT_EQ(put.status, 200) << put.body;
  const std::string stored = StoredRow();
  const json::value masked = json::Parse(Call("GET", "/core/setting", {}, TokenOf("u1")).body);
  const json::value shown = json::Parse(Call("GET", "/core/setting", {}, admin).body);
  // Pairs each name with the expected verdict. "accessKeySecret" and "accessKeyId" share their
  // beginning and differ only in their end, and "private_key" is a secret while "publicKey" and
  // plain "key" are not.
  const struct {
    const char* name;
    const char* text;
    bool secret;
  } members[] = {
      {"accessKeySecret", "SMS-AKS-222", true}, {"ClientSecret", "CS-3", true}, {"smtpPassword", "SP-4", true},
      {"apiToken", "AT-5", true},               {"private_key", "PK-6", true},  {"key", "PLAIN-KEY-111", false},
      {"accessKeyId", "AKI-7", false},          {"publicKey", "PUB-8", false},
  };
  // One flag drives all three checks: a secret is absent from the row and masked for the user, a
  // plain member is visible in both, and the administrator reads the original text either way.
  for (const auto& m : members) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(stored.find(m.text) == std::string::npos, m.secret) << "stored sealed exactly when secret";
    EXPECT_EQ(masked.at("sms").at(m.name), m.secret ? "******" : m.text);
    EXPECT_EQ(shown.at("sms").at(m.name), m.text);
  }

  // A block as an older release left it: its token in the clear.
  db::Holder h;
  // The row is fetched for its id, which UpdateByID needs; the size check also shows that the
  // PATCH made exactly one row.
  client_->FindFilter(c_, project_, "setting", {}, &h);
  ASSERT_EQ(h.rows.size(), 1u);
  entity::Row old;
  old.Set("sms", std::string(R"({"apiToken":"OLD-AT-9","key":"K"})"));
  // Writing through client_ goes around the store and its sealing, which is how clear text gets
  // into the column.
  client_->UpdateByID(c_, project_, "setting", h.rows[0].Text("id"),
                      db::Record{std::move(old), &entity::SettingSchemaNoStruct().Table()});
  // Proves the clear text really is in the row; without this the later check that it is gone could
  // pass for nothing.
  ASSERT_NE(StoredRow().find("OLD-AT-9"), std::string::npos);
  // Masking goes by the member's name, so it works on a value that was never sealed.
  EXPECT_EQ(json::Parse(Call("GET", "/core/setting", {}, TokenOf("u1")).body).at("sms").at("apiToken"), "******");
  // The administrator's next write of the document as he reads it.
  json::value doc = json::Parse(Call("GET", "/core/setting", {}, admin).body);
  // The administrator's read holds the token in clear, and the whole document goes back with it,
  // so the PUT has the real text to seal. The last line checks that it survived the round trip.
  doc.as_object()["name"] = "p2";
  ASSERT_EQ(Call("PUT", "/core/setting", json::Marshal(doc), admin).status, 200);
  EXPECT_EQ(StoredRow().find("OLD-AT-9"), std::string::npos) << "sealed by the next write";
  EXPECT_EQ(json::Parse(Call("GET", "/core/setting", {}, admin).body).at("sms").at("apiToken"), "OLD-AT-9");
}

// The gRPC door must refuse and mask as HTTP does. "SettingRoutesTest" users "u1" and "adm" send
// the same request and differ only in how the credential comes back.
TEST_P(SettingRoutesTest, SettingServiceQuery) {
  ASSERT_EQ(Call("PUT", "/core/setting", R"({"name":"p","sms":{"appSecret":"s1"}})", TokenOf("adm")).status, 200);
  const std::string bare_user = auth_->GenerateToken({"project"}, project_, "u1").GetAccessToken();
  const std::string bare_admin = auth_->GenerateToken({"project"}, project_, "adm").GetAccessToken();
  // Each refusal leaves out or spoils one thing, save the first: it has a bad query and no token,
  // so its message shows that the query is parsed before the token is tested.
  struct Case {
    const char* name;
    rpc_test::Metadata md;
    const char* query;
    const char* info;  // part of the refusal; empty: success
  } cases[] = {
      {"bad query first", {{"x-request-project", project_}}, "[", "unmarshal query err"},
      {"no token", {{"x-request-project", project_}}, "", "无Token认证信息"},
      {"no project", {{"authorization", bare_user}}, "", "无项目信息"},
      {"bad token", {{"x-request-project", project_}, {"authorization", "x"}}, "", "令牌"},
      {"user", {{"x-request-project", project_}, {"authorization", bare_user}}, "", ""},
      {"admin", {{"x-request-project", project_}, {"authorization", bare_admin}}, "", ""},
  };
  for (const auto& k : cases) {
    api::QueryRequest request;
    request.set_query(k.query);
    api::Response reply;
    // A refusal is not a transport error: the call itself is ok in every case, and the outcome
    // stands in the reply's status and info.
    ASSERT_TRUE(rpc_test::Call(*stub_, &core::SettingService::Stub::Query, request, reply, k.md).ok()) << k.name;
    if (*k.info) {
      EXPECT_FALSE(reply.status()) << k.name;
      EXPECT_NE(reply.info().find(k.info), std::string::npos) << k.name << ": " << reply.info();
      continue;
    }
    ASSERT_TRUE(reply.status()) << k.name << ": " << reply.info();
    EXPECT_EQ(reply.code(), 200);
    const json::value doc = json::Parse(reply.result());
    EXPECT_EQ(doc.at("sms").at("appSecret"), std::string_view(k.name) == "admin" ? "s1" : "******") << k.name;
  }
}

// Runs each test once, on SQLite; a further engine would be another value in this list.
INSTANTIATE_TEST_SUITE_P(Engines, SettingRoutesTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace setting
