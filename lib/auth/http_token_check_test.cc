/*
 * Runs the token middleware in front of a real HTTP server and checks which requests it refuses,
 * passes or rewrites. Fixture tests issue tokens through auth_, the same authority the middleware
 * uses, send them with Get, and compare the status, the answer code or the values the route
 * echoes. Time is the fixture's now_, which stands still unless a test moves it, so expiry needs
 * no waiting. The last test builds its requests by hand and calls RequestCaller directly, without
 * starting a server.
 */
#include <gtest/gtest.h>

#include "lib/auth/factory.h"
#include "lib/auth/token_check.h"
#include "lib/http/app.h"
#include "lib/http/context.h"
#include "lib/http/factory.h"
#include "lib/http/helpers.h"
#include "lib/http/server.h"
#include "lib/redis/factory.h"
#include "lib/testing/answer_code.h"
#include "lib/testing/http_client.h"
#include "lib/http/test_server.h"
#include "lib/json/json.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace auth {
namespace {

using http_test::Fetch;

// Every route answers what reached it: the "Authorization" header and the request type.
class EchoRouter : public http::IRouter {
 public:
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup core = e.Group("/core");
    // These paths are registered so that a request the middleware lets through answers 200; on an
    // unregistered path a pass shows as 404.
    for (const char* path : {"/t/schema", "/auth/login", "/x/report.PNG", "/x/json"}) {
      core.GET(path, [](http::Context& c) {
        http::ResJSON(c, 200, json::object{{"authorization", c.GetHeader("Authorization")},
                                           {"requestType", GetRequestType(c)}});
      });
    }
  }
};

class HttpTokenCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    settings::JWTAuth jwt;
    jwt.signing_key = "http-check-key";
    jwt.redis_prefix = redisdb::testing::TestKey("blacklist:");
    // The clock reads now_ at each call, so a test that changes now_ also moves the time for the
    // running server's checks.
    auth_ = NewAuth(redis_, jwt, [this] { return now_; });
    // The callback accepts app1 of project p1 and nobody else; the "application user" case below
    // relies on this pair.
    TokenCheck check{auth_, "root", [](const std::string& project, const std::string& user) {
                       return project == "p1" && user == "app1";
                     },
                     nullptr};
    http::Settings s;
    s.server_name = "core";
    s.run_mode = "debug";
    server_ = std::make_unique<http_test::EngineServer>(
        http::BuildEngine(s, http::Http{std::make_shared<EchoRouter>(), {HttpTokenMiddleware(check)}}, nullptr));
  }
  void TearDown() override {
    // The server goes first, while the authority and the clock its middleware uses still exist.
    server_.reset();
  }
  std::string Token(std::string type, std::string project, std::string user) {
    return auth_->GenerateToken({std::move(type)}, project, user).GetAccessToken();
  }
  // Each header is one "Name: value" string, and path may carry a query.
  http_test::Reply Get(const std::string& path, std::vector<std::string> headers = {}) {
    http_test::Options o;
    o.headers = std::move(headers);
    return Fetch("GET", server_->Url(path), o);
  }

  util::timex::Instant now_ = util::timex::SystemNow();
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<JWTAuth> auth_;
  std::unique_ptr<http_test::EngineServer> server_;
};

// Refused tokens get one of two codes: 100010001 when expired or unreadable, 100010002 when
// revoked or issued for another project. For example, a token of project default sent with
// x-request-project: p2 gets 401 and 100010002, while a p1 token with p1 named in the query gets
// 200. The public and static paths pass even an expired or junk token, and on an unregistered path
// a bad token is refused before the 404 is reached.
TEST_F(HttpTokenCheck, RefusalsAndPasses) {
  const std::string valid = Token("project", "default", "u1");
  const std::string revoked = Token("project", "default", "u2");
  auth_->DestroyToken(revoked);
  // The token is issued three hours in the past and used in the present, so this case holds as
  // long as the default token lifetime is shorter than three hours.
  now_ -= std::chrono::hours(3);
  const std::string expired = Token("project", "default", "u1");
  now_ += std::chrono::hours(3);

  struct Case {
    std::string name, path;
    std::vector<std::string> headers;
    long status;
    int64_t code;  // of a refusal
  } cases[] = {
      {"no token", "/core/t/schema", {}, 200, 0},
      {"valid token", "/core/t/schema", {"Authorization: Bearer " + valid}, 200, 0},
      {"expired", "/core/t/schema", {"Authorization: Bearer " + expired}, 401, 100010001},
      {"garbage in the query", "/core/t/schema?token=abc", {}, 401, 100010001},
      {"revoked", "/core/t/schema", {"Authorization: Bearer " + revoked}, 401, 100010002},
      {"header without the scheme word: no token", "/core/t/schema", {"Authorization: " + expired}, 200, 0},
      {"public prefix", "/core/auth/login", {"Authorization: Bearer " + expired}, 200, 0},
      {"static word in capitals", "/core/x/report.PNG", {"Authorization: Bearer junk"}, 200, 0},
      {"bare word json", "/core/x/json", {"Authorization: Bearer junk"}, 200, 0},
      {"unknown route is checked too", "/core/nothing", {"Authorization: Bearer " + expired}, 401, 100010001},
      {"unknown route without token", "/core/nothing", {}, 404, 100030003},
      {"another project's token", "/core/t/schema", {"Authorization: Bearer " + valid, "x-request-project: p2"}, 401,
       100010002},
      {"project from the query", "/core/t/schema?x-request-project=p1", {"Authorization: Bearer " + Token("project", "p1", "u1")},
       200, 0},
  };
  for (const auto& c : cases) {
    const auto r = Get(c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // Code 0 skips the comparison: a passing request returns the echo body, which has no refusal
    // code.
    if (c.code != 0) {
      EXPECT_EQ(http_test::AnswerCode(r), c.code) << c.name;
    }
  }
}

// The route receives a project token of user root in place of the vsk token, whatever tenant and
// user the original named. Its project is the request's: p1 with x-request-project: p1, default
// without it. A token sent in the query reaches the route as an Authorization header too.
TEST_F(HttpTokenCheck, TenantTokensBecomeRootTokensOfTheRequestsProject) {
  const std::string vsk = Token("vsk", "tenant", "someone");
  struct Case {
    std::string name, path;
    std::vector<std::string> headers;
    std::string project;
  } cases[] = {
      {"header", "/core/t/schema", {"Authorization: Bearer " + vsk, "x-request-project: p1"}, "p1"},
      {"query", "/core/t/schema?token=" + vsk, {"x-request-project: p1"}, "p1"},
      {"no project", "/core/t/schema", {"Authorization: Bearer " + vsk}, "default"},
  };
  for (const auto& c : cases) {
    const auto r = Get(c.path, c.headers);
    // Fatal, because the lines below parse the body and cut the header apart.
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    const json::value v = json::Parse(r.body);
    const std::string authorization(v.at("authorization").as_string());
    ASSERT_EQ(authorization.rfind("Bearer ", 0), 0u) << c.name;
    // Drops the 7 characters of the scheme and its blank, then parses the rest with the same
    // authority, which shows that the replacement is itself an accepted token.
    const TokenOwner owner = auth_->ParseUserID(authorization.substr(7));
    EXPECT_EQ(owner.custom.token_type, "project") << c.name;
    EXPECT_EQ(owner.project_id, c.project) << c.name;
    EXPECT_EQ(owner.user_id, "root") << c.name;
    EXPECT_EQ(v.at("requestType"), "user") << "no Request-Type header";
  }
}

// A claimed type of service is kept for root, for app1 of p1 and for an exchanged vsk token, and
// otherwise turned into user. So u1 claiming service is echoed as user, while its device passes
// unchanged. The claim is judged on the public login path as well.
TEST_F(HttpTokenCheck, OnlyTheServiceItselfIsAServiceRequest) {
  struct Case {
    std::string name, path, token;
    std::string header;
    std::string type;
  } cases[] = {
      {"browser claiming service", "/core/t/schema", Token("project", "p1", "u1"), "service", "user"},
      {"claim without token", "/core/t/schema", "", "service", "user"},
      {"root user", "/core/t/schema", Token("project", "p1", "root"), "service", "service"},
      {"application user", "/core/t/schema", Token("project", "p1", "app1"), "service", "service"},
      {"exchanged tenant token", "/core/t/schema", Token("vsk", "x", "y"), "service", "service"},
      {"root on a public path", "/core/auth/login", Token("project", "p1", "root"), "service", "service"},
      {"no header", "/core/t/schema", Token("project", "p1", "root"), "", "user"},
      {"other types pass as they are", "/core/t/schema", Token("project", "p1", "u1"), "device", "device"},
  };
  for (const auto& c : cases) {
    // Matches the project of the project tokens above, so no case is refused for a mismatch.
    std::vector<std::string> headers = {"x-request-project: p1"};
    // An empty token or type means the header is left out, not sent empty.
    if (!c.token.empty()) headers.push_back("Authorization: Bearer " + c.token);
    if (!c.header.empty()) headers.push_back("Request-Type: " + c.header);
    const auto r = Get(c.path, headers);
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    EXPECT_EQ(json::Parse(r.body).at("requestType").as_string(), c.type) << c.name;
  }
}

// The two projects must match exactly, letter case included: a p1 token is refused for P1.
TEST(RequestCaller, BindsProjectTokensToTheRequestsProject) {
  Options o;
  o.signing_key = "k";
  const JWTAuth a(nullptr, o);
  auto caller = [&](std::vector<std::pair<std::string, std::string>> headers) {
    http::Request r("GET", "/core/auth/user");
    for (auto& [k, v] : headers) r.headers.Set(k, v);
    http::Context c(r);
    return RequestCaller(c, a);
  };
  const std::string p1 = a.GenerateToken({"project"}, "p1", "u1").AuthorizationValue();
  EXPECT_EQ(caller({{"Authorization", p1}, {"x-request-project", "p1"}}).user_id, "u1");
  EXPECT_THROW(caller({{"Authorization", p1}, {"x-request-project", "P1"}}), errors::ResponseError);
  EXPECT_THROW(caller({{"Authorization", p1}}), errors::ResponseError) << "the request's project is default";
  // Written out instead of EXPECT_THROW because the particular error matters: a missing token must
  // give ErrNotToken, not just some ResponseError.
  try {
    caller({});
    ADD_FAILURE() << "no token";
  } catch (const errors::ResponseError& e) {
    EXPECT_TRUE(e == errors::ErrNotToken);
  }
}

}  // namespace
}  // namespace auth
