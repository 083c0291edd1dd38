#include "core/router/router.h"

#include <gtest/gtest.h>

#include "lib/auth/skip_lists.h"
#include "lib/http/factory.h"
#include "lib/http/helpers.h"
#include "lib/testing/http_client.h"
#include "lib/json/json.h"

namespace router {
namespace {

using http_test::Fetch;
using http_test::Options;

// Each route answers with the name of its operation; the request check and the token
// check mark the answer when they run.
void AddSampleRoutes(Router& r) {
  auto named = [](std::string name) {
    return [name](http::Context& c) { c.Data(200, "text/plain", name); };
  };
  r.AddRoutes([named](http::RouterGroup& core) {
    http::RouterGroup d = core.Group("/t/:table/d");
    d.GET("", named("Query"));
    d.GET("/:id", named("Get"));
    d.GET("/checkAdd", named("CheckAdd"));
    d.DELETE("/:id", named("Delete"));
    d.DELETE("/many", named("DeleteMany"));
    d.PATCH("/*id", named("GetHandler"));
  });
  r.AddRoutes([named](http::RouterGroup& core) {
    core.POST("/dashboard/:id", named("CopyAndUpdateByID"));
    core.POST("/dashboard/offlineImport", named("OfflineImport"));
    core.PATCH("/department/*id", named("Dept.GetHandler"));
    core.GET("/configDb/download", named("Download"));
    core.POST("/configDb/upload", named("Upload"));
    core.POST("/auth/project/token", named("GetProjectTokenFromVsk"));
    core.GET("/catalog/:id", named("Catalog.Get"));
    core.GET("/setting/part", named("QuerySafe"));
    core.GET("/timeline", named("Timeline"));
    core.GET("/anything/*rest", named("Anything"));
  });
}

struct Fixture {
  std::unique_ptr<http::App> app;

  Fixture() {
    auto r = std::make_shared<Router>();
    r->SetRequestCheck([skippers = RequestCheckSkippers()](http::Context& c) {
      if (http::SkipHandler(c, skippers)) return c.Next();
      c.Header("X-Request-Checked", "1");
      if (!c.GetHeader("X-Deny").empty()) return http::ResError(c, errors::ErrInvalidToken);
      c.Next();
    });
    AddSampleRoutes(*r);
    auto token_skippers = auth::HttpTokenSkippers();
    http::HandlerFunc token = [token_skippers](http::Context& c) {
      if (!http::SkipHandler(c, token_skippers)) c.Header("X-Token-Checked", "1");
      c.Next();
    };
    http::Settings s;
    s.server_name = "core";
    s.server.http.host = "127.0.0.1";
    app = http::InitApp(s, http::Http{r, {token}});
  }
  ~Fixture() { app->Stop(); }
  std::string Url(const std::string& path) const { return "http://" + app->http().address() + path; }
};

TEST(Router, SkipListsAndRoutePrecedence) {
  Fixture f;
  struct Case {
    std::string method, path;
    std::string route;   // the operation reached; empty: the not-found answer
    bool token_checked;  // the HTTP token check runs
    bool request_checked;
  } cases[] = {
      {"GET", "/core/t/abc/d/checkAdd", "CheckAdd", true, true},  // a fixed segment is not an id
      {"GET", "/core/t/abc/d/r1", "Get", true, true},
      {"DELETE", "/core/t/abc/d/many", "DeleteMany", true, true},
      {"PATCH", "/core/t/abc/d/x/y", "GetHandler", true, true},
      {"POST", "/core/dashboard/offlineImport", "OfflineImport", true, true},
      {"POST", "/core/dashboard/d1", "CopyAndUpdateByID", true, true},
      {"PATCH", "/core/department/a/b", "Dept.GetHandler", true, true},
      {"POST", "/core/configDb/upload", "Upload", true, false},  // method and path skip the check
      {"GET", "/core/configDb/download", "Download", true, true},
      {"GET", "/core/catalog/c1", "Catalog.Get", false, false},
      {"GET", "/core/setting/part", "QuerySafe", false, false},
      {"POST", "/core/auth/project/token", "GetProjectTokenFromVsk", true, true},  // not "/core/auth/projectToken"
      {"GET", "/core/timeline", "Timeline", false, false},  // plain prefix "/core/time"
      {"GET", "/core/sitemap", "", false, false},            // plain prefix "/core/site"
      {"GET", "/core/anything/report.PDF", "Anything", false, true},
      {"GET", "/core/anything/a.PNG", "Anything", false, false},
      {"GET", "/core/anything/a.json", "Anything", false, false},
      // Ends in "json" without a point: the token list passes it, the request check runs.
      {"GET", "/core/t/abc/d/recordjson", "Get", false, true},
      {"GET", "/core/anything/x/pprof", "Anything", false, true},
      {"GET", "/core/nothing", "", true, false},
  };
  for (const auto& k : cases) {
    auto r = Fetch(k.method, f.Url(k.path));
    const std::string label = k.method + " " + k.path;
    if (k.route.empty()) {
      EXPECT_EQ(r.status, 404) << label;
      EXPECT_EQ(json::Parse(r.body).at("code"), 100030003) << label;
    } else {
      EXPECT_EQ(r.status, 200) << label;
      EXPECT_EQ(r.body, k.route) << label;
    }
    EXPECT_EQ(r.HasHeader("x-token-checked"), k.token_checked) << label;
    EXPECT_EQ(r.HasHeader("x-request-checked"), k.request_checked) << label;
  }
  // The request check answers for the routes it guards.
  auto denied = Fetch("GET", f.Url("/core/t/abc/d/r1"), Options{{"X-Deny: 1"}});
  EXPECT_EQ(denied.status, 401);
}

// A route table whose request check was never set refuses the routes behind it, and
// still serves the public ones registered before it.
TEST(Router, WithoutRequestCheckRefusesEveryCheckedRoute) {
  auto r = std::make_shared<Router>();
  r->AddPublicRoutes([](http::RouterGroup& core) {
    core.GET("/fileServer/a.txt", [](http::Context& c) { c.Data(200, "text/plain", "file"); });
  });
  AddSampleRoutes(*r);
  http::Settings s;
  s.server_name = "core";
  s.server.http.host = "127.0.0.1";
  auto app = http::InitApp(s, http::Http{r, {}});
  const std::string base = "http://" + app->http().address();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/core/t/abc/d/r1"}, {"POST", "/core/configDb/upload"}, {"GET", "/core/setting/part"},
           {"GET", "/core/anything/a.png"}}) {
    auto reply = Fetch(method, base + path);
    EXPECT_EQ(reply.status, 401) << method << " " << path;
    EXPECT_NE(reply.body.find("\"code\":401"), std::string::npos) << reply.body;
  }
  auto file = Fetch("GET", base + "/core/fileServer/a.txt");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "file");
  app->Stop();
}

TEST(Router, DuplicateRouteStopsStartUp) {
  auto r = std::make_shared<Router>();
  r->AddRoutes([](http::RouterGroup& core) { core.GET("/user/:id", [](http::Context&) {}); });
  r->AddRoutes([](http::RouterGroup& core) { core.GET("/user/:id", [](http::Context&) {}); });
  http::Settings s;
  s.server_name = "core";
  s.server.http.host = "127.0.0.1";
  EXPECT_THROW(http::InitApp(s, http::Http{r, {}}), std::logic_error);
}

}  // namespace
}  // namespace router
