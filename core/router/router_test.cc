#include "core/router/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/auth/skip_lists.h"
#include "lib/http/helpers.h"
#include "lib/http/test_client.h"
#include "lib/json/json.h"
#include "lib/testing/servers.h"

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
  std::string root;
  std::unique_ptr<http::App> app;

  Fixture() {
    root = testing_support::MakeTempDir("core-files-");
    std::filesystem::create_directories(root + "/tree/sub");
    std::ofstream(root + "/tree/a.txt") << "hello";
    std::ofstream(root + "/tree/sub/b.json") << "{}";
    std::ofstream(root + "/secret.txt") << "secret";
    std::filesystem::create_symlink(root + "/secret.txt", root + "/tree/out");
    std::filesystem::create_symlink(root + "/tree/a.txt", root + "/tree/in");

    auto r = std::make_shared<Router>(root + "/tree");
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
    settings::App s;
    s.server_name = "core";
    s.server.http.host = "127.0.0.1";
    app = http::InitApp(s, http::Http{r, {token}});
  }
  ~Fixture() {
    app->Stop();
    std::filesystem::remove_all(root);
  }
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

TEST(Router, StaticTreeServesFilesOnlyInsideItsFolder) {
  Fixture f;
  struct Case {
    std::string method, path;
    bool path_as_is;
    long status;
    std::string body;  // for 200
  } cases[] = {
      {"GET", "/core/fileServer/a.txt", false, 200, "hello"},
      {"GET", "/core/fileServer/sub/b.json", false, 200, "{}"},
      {"GET", "/core/fileServer/in", false, 200, "hello"},      // a link inside the tree
      {"HEAD", "/core/fileServer/a.txt", false, 200, ""},
      {"GET", "/core/fileServer/out", false, 404, ""},          // a link pointing out
      {"GET", "/core/fileServer/sub/", false, 404, ""},         // no listings
      {"GET", "/core/fileServer/sub", false, 404, ""},
      {"GET", "/core/fileServer/", false, 404, ""},
      {"GET", "/core/fileServer/missing.txt", false, 404, ""},
      {"GET", "/core/fileServer/../secret.txt", true, 404, ""},
      {"GET", "/core/fileServer/sub/../../secret.txt", true, 404, ""},
      {"GET", "/core/fileServer/%2e%2e/secret.txt", true, 404, ""},
      {"GET", "/core/fileServer/sub%2f..%2f..%2fsecret.txt", true, 404, ""},
  };
  for (const auto& k : cases) {
    Options o;
    o.path_as_is = k.path_as_is;
    o.headers = {"X-Deny: 1"};  // static files are served before the request check
    auto r = Fetch(k.method, f.Url(k.path), o);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path;
    if (k.status == 200) {
      EXPECT_EQ(r.body, k.body) << k.path;
      EXPECT_FALSE(r.HasHeader("x-request-checked")) << k.path;
    } else {
      EXPECT_EQ(json::Parse(r.body).at("code"), 100030003) << k.path;
    }
  }
  EXPECT_EQ(Fetch("HEAD", f.Url("/core/fileServer/a.txt")).Header("content-length"), "5");
  EXPECT_EQ(Fetch("GET", f.Url("/core/fileServer/sub/b.json")).Header("content-type"), "application/json");
}

TEST(Router, DuplicateRouteStopsStartUp) {
  auto r = std::make_shared<Router>("");
  r->AddRoutes([](http::RouterGroup& core) { core.GET("/user/:id", [](http::Context&) {}); });
  r->AddRoutes([](http::RouterGroup& core) { core.GET("/user/:id", [](http::Context&) {}); });
  settings::App s;
  s.server_name = "core";
  s.server.http.host = "127.0.0.1";
  EXPECT_THROW(http::InitApp(s, http::Http{r, {}}), std::logic_error);
}

TEST(Router, NoFolderServesNoFiles) {
  auto r = std::make_shared<Router>("");
  settings::App s;
  s.server_name = "core";
  s.server.http.host = "127.0.0.1";
  auto app = http::InitApp(s, http::Http{r, {}});
  // Without a configured folder nothing is served, not even the working directory.
  EXPECT_EQ(Fetch("GET", "http://" + app->http().address() + "/core/fileServer/configs/config.yaml").status, 404);
  app->Stop();
}

}  // namespace
}  // namespace router
