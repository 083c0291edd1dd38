/*
 * Puts a Router on real engines and judges it by the replies and by what registration throws. Two
 * tests serve over loopback HTTP, with and without a request check; the other two call Register on
 * a bare engine, and one of these passes requests in directly. Sample routes answer with a name
 * and the checks leave a header, so a reply tells both which route matched and which checks ran. A
 * Router must have its checks and route groups before it is registered, because Register reads
 * them once.
 */
#include "core/router/router.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/frame/module/route_table.h"
#include "core/router/test_support.h"
#include "lib/auth/skip_lists.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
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
  // Captured by value at both levels: the router keeps the registrars and runs them in Register,
  // after this function has returned.
  auto named = [](std::string name) {
    return [name](http::Context& c) { c.Data(200, "text/plain", name); };
  };
  r.AddRoutes([named](http::RouterGroup& core) {
    http::RouterGroup d = core.Group("/t/:table/d");
    d.Handle("GET", "", frame::Declared(frame::Access::kPublic, named("Query")));
    // Registered ahead of "/checkAdd", which it would also match: the fixed segment has to win by
    // precedence and not by coming first.
    d.Handle("GET", "/:id", frame::Declared(frame::Access::kPublic, named("Get")));
    d.Handle("GET", "/checkAdd", frame::Declared(frame::Access::kPublic, named("CheckAdd")));
    d.Handle("DELETE", "/:id", frame::Declared(frame::Access::kPublic, named("Delete")));
    d.Handle("DELETE", "/many", frame::Declared(frame::Access::kPublic, named("DeleteMany")));
    d.Handle("PATCH", "/*id", frame::Declared(frame::Access::kPublic, named("GetHandler")));
  });
  r.AddRoutes([named](http::RouterGroup& core) {
    core.Handle("POST", "/dashboard/:id", frame::Declared(frame::Access::kPublic, named("CopyAndUpdateByID")));
    core.Handle("POST", "/dashboard/offlineImport", frame::Declared(frame::Access::kPublic, named("OfflineImport")));
    core.Handle("PATCH", "/department/*id", frame::Declared(frame::Access::kPublic, named("Dept.GetHandler")));
    core.Handle("GET", "/configDb/download", frame::Declared(frame::Access::kPublic, named("Download")));
    core.Handle("POST", "/configDb/upload", frame::Declared(frame::Access::kPublic, named("Upload")));
    core.Handle("POST", "/auth/project/token", frame::Declared(frame::Access::kPublic, named("GetProjectTokenFromVsk")));
    core.Handle("GET", "/catalog/:id", frame::Declared(frame::Access::kPublic, named("Catalog.Get")));
    core.Handle("GET", "/setting/part", frame::Declared(frame::Access::kPublic, named("QuerySafe")));
    core.Handle("GET", "/timeline", frame::Declared(frame::Access::kPublic, named("Timeline")));
    core.Handle("GET", "/anything/*rest", frame::Declared(frame::Access::kPublic, named("Anything")));
  });
}

struct Fixture {
  std::unique_ptr<http::App> app;

  Fixture() {
    auto r = std::make_shared<Router>();
    // The router does not apply the skippers itself, so the check holds its own copy and asks them
    // first; a skipped request gets no mark and its X-Deny is not read.
    r->SetRequestCheck([skippers = RequestCheckSkippers()](http::Context& c) {
      if (http::SkipHandler(c, skippers)) return c.Next();
      c.Header("X-Request-Checked", "1");
      if (!c.GetHeader("X-Deny").empty()) return http::ResError(c, errors::ErrInvalidToken);
      c.Next();
    });
    AddSampleRoutes(*r);
    auto token_skippers = auth::HttpTokenSkippers();
    // Marks and never refuses. It is given to the app and not to the router, and so runs for paths
    // without a route too.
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
  // No row sends X-Deny, so only the marks tell whether a check ran. For the request check, a.PNG
  // is exempt because the pattern ignores case, report.PDF is not because pdf is not in its list,
  // and recordjson is not because the pattern wants a point before the ending.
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
    // "/core/nothing" has no mark though no skipper covers it: the request check is a step of the
    // group's routes, and no route matched.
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
  // The sample routes are public, so the 401 answers below come from the missing request check and
  // not from this one.
  r->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
  // Register runs these groups before it adds the refusing step, so the step is not on their
  // routes.
  r->AddPublicRoutes([](http::RouterGroup& core) {
    core.Handle("GET", "/fileServer/a.txt",
                frame::Declared(frame::Access::kPublic, [](http::Context& c) { c.Data(200, "text/plain", "file"); }));
  });
  AddSampleRoutes(*r);
  http::Settings s;
  s.server_name = "core";
  s.server.http.host = "127.0.0.1";
  auto app = http::InitApp(s, http::Http{r, {}});
  const std::string base = "http://" + app->http().address();
  // Apart from the first, these are requests the skippers would exempt, by method and path, by
  // prefix and by file ending. The step that stands in for the missing check asks no skippers, so
  // they are refused too.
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

// Lets the caller pass when the request carries "X-Pass".
class HeaderCheck : public frame::AccessCheck {
 public:
  // The kind is noted before the token is judged, so refused calls are listed as well. Only the
  // exact token "pass" gets through.
  void Require(const ctx::Context& c, frame::Access kind, const frame::Presented& p) const override {
    seen.push_back(kind);
    if (p.token != "pass") throw errors::ErrNoPerm;
  }
  mutable std::vector<frame::Access> seen;
};

// Start-up refuses a route table it cannot enforce: a route twice, a route outside a
// route table, a row without a kind, a route that needs a check while none is set.
TEST(Router, StartUpRefusesRoutesItCannotEnforce) {
  using enum frame::Access;
  struct Case {
    std::string name;
    std::function<void(http::RouterGroup&)> routes;
    // False only for the last case, whose kUser route is refused just because no access check is
    // set.
    bool with_check;
  } cases[] = {
      {"duplicate",
       [](http::RouterGroup& core) {
         // Both routes declare a kind and an access check is set, so the repeated method and path
         // is the sole reason to throw.
         core.Handle("GET", "/user/:id", frame::Declared(kPublic, [](http::Context&) {}));
         core.Handle("GET", "/user/:id", frame::Declared(kPublic, [](http::Context&) {}));
       },
       true},
      {"outside a route table", [](http::RouterGroup& core) { core.GET("/user/:id", [](http::Context&) {}); }, true},
      {"no kind in the row",
       [](http::RouterGroup& core) {
         struct H {
           void Serve(http::Context&) const {}
         };
         frame::AddRouteTable<H>(core, std::make_shared<const H>(), {{"GET", "/h", &H::Serve}});
       },
       true},
      {"no check", [](http::RouterGroup& core) { core.Handle("GET", "/u", frame::Declared(kUser, [](http::Context&) {})); },
       false},
  };
  for (const auto& k : cases) {
    auto r = std::make_shared<Router>();
    if (k.with_check) r->SetAccessCheck(std::make_shared<HeaderCheck>());
    r->AddRoutes(k.routes);
    // A new engine for each case, since Register adds the routes before it looks at their kinds
    // and leaves them behind when it throws.
    http::Engine engine;
    EXPECT_THROW(r->Register(engine), std::logic_error) << k.name;
  }
}

// Each route's kind reaches the check before its handler; a refusal answers 401 and the
// handler does not run; a public route asks nothing.
TEST(Router, TheDeclaredKindIsCheckedBeforeTheHandler) {
  using enum frame::Access;
  // Kept here as well as in the router, to read the noted kinds later. The routes get a raw
  // pointer to it, so it must outlive their use of it.
  auto check = std::make_shared<HeaderCheck>();
  auto r = std::make_shared<Router>();
  r->SetAccessCheck(check);
  r->SetRequestCheck(PassEveryRequest);
  int served = 0;
  r->AddRoutes([&served](http::RouterGroup& core) {
    for (const auto& [path, kind] : std::vector<std::pair<std::string, frame::Access>>{
             {"/open", kPublic}, {"/mine", kOwn}, {"/admin", kAdmin}}) {
      core.Handle("GET", path, frame::Declared(kind, [&served](http::Context& c) {
                    ++served;
                    http::ResOK(c);
                  }));
    }
  });
  http::Engine engine;
  r->Register(engine);
  const auto routes = DeclaredRoutes(engine, "/core");
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[2].access, kAdmin);

  // Runs the chain without a socket. An empty token sends no Authorization header at all; "Bearer
  // pass" reaches the check as "pass".
  auto serve = [&engine](const std::string& path, const std::string& token) {
    http::Request req("GET", path);
    if (!token.empty()) req.headers.Set("Authorization", "Bearer " + token);
    http::Context c(req);
    engine.ServeContext(c);
    return c.response().status;
  };
  EXPECT_EQ(serve("/core/open", ""), 200);
  EXPECT_TRUE(check->seen.empty());
  EXPECT_EQ(serve("/core/admin", "nope"), 401);
  // Still 1, from "/open": the refused call did not reach the handler.
  EXPECT_EQ(served, 1);
  EXPECT_EQ(serve("/core/admin", "pass"), 200);
  EXPECT_EQ(serve("/core/mine", "pass"), 200);
  // The refused call counts too, hence kAdmin twice, while the public route left no entry. Three
  // of the four requests reached a handler, which is the 3 below.
  EXPECT_EQ(check->seen, (std::vector<frame::Access>{kAdmin, kAdmin, kOwn}));
  EXPECT_EQ(served, 3);
}

}  // namespace
}  // namespace router
