// A project exists once registered: a request or call naming another is refused with the
// token check's project error before anything is read or counted, whatever route, token
// or operation it names.
#include <gtest/gtest.h>

#include <regex>

#include "core/app/access_test_support.h"
#include "lib/auth/skip_lists.h"
#include "lib/redis/client.h"

namespace app::access_test {
namespace {

constexpr const char* kInvented = "invented";

using Projects = ServiceFixture;

TEST_F(Projects, AnUnregisteredProjectIsRefusedOnEveryRoute) {
  const std::string token = g_.Token(kInvented, "root");
  const std::string before = Snapshot(g_);
  size_t refused = 0;
  for (const auto& r : router::DeclaredRoutes(server_->engine(), "/core")) {
    if (auth::ProjectlessPath(r.path)) continue;
    const std::string path = std::regex_replace(r.path, std::regex(R"([:*][A-Za-z]+)"), "probe1");
    for (const std::string& who : {std::string(), token}) {
      const auto reply = FetchIn(kInvented, r.method, path, who, R"({"username":"root","password":"root-pass"})");
      EXPECT_EQ(reply.status, 401) << r.method << " " << r.path << ": " << reply.body;
      EXPECT_NE(reply.body.find("100010002"), std::string::npos) << r.method << " " << r.path << ": " << reply.body;
    }
    ++refused;
  }
  EXPECT_GT(refused, 100u);
  EXPECT_EQ(Snapshot(g_), before);
  // The login and the application token of the invented project: refused, nothing counted.
  EXPECT_EQ(FetchIn(kInvented, "POST", "/core/auth/login", "", R"({"username":"root","password":"x"})").status, 401);
  EXPECT_EQ(FetchIn(kInvented, "GET", "/core/auth/token?appkey=app1&appsecret=x", "").status, 401);
  EXPECT_TRUE(g_.graph->redis->Do({"KEYS", std::string(kInvented) + ":loginError*"}).elements.empty());
  // The registered project logs in as before.
  EXPECT_EQ(FetchIn(kProject, "POST", "/core/auth/login", "", R"({"username":"root","password":"root-pass"})").status,
            200);
}

TEST_F(Projects, AnUnregisteredProjectIsRefusedOverGrpc) {
  const auth::TokenCheck check{g_.graph->token_authority, "root", nullptr,
                               [projects = projects_](const std::string& p) { return projects->Exists(p); }};
  for (const char* full : {"/core.AppService/GetToken", "/core.UserService/Query", "/core.TableSchemaService/Create"}) {
    const auth::Metadata invented{{"x-request-project", kInvented}, {"authorization", g_.Token(kInvented, "root")}};
    EXPECT_THROW(auth::CheckGrpcToken(check, auth::GrpcTokenSkippers(), full, &invented), errors::ResponseError)
        << full;
    const auth::Metadata registered{{"x-request-project", kProject}, {"authorization", g_.Token(kProject, "root")}};
    EXPECT_NO_THROW(auth::CheckGrpcToken(check, auth::GrpcTokenSkippers(), full, &registered)) << full;
  }
}

}  // namespace
}  // namespace app::access_test
