#include "core/static_files/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/router/router.h"
#include "lib/errors/response_error.h"
#include "lib/http/app.h"
#include "lib/http/context.h"
#include "lib/http/factory.h"
#include "lib/http/helpers.h"
#include "lib/testing/http_client.h"
#include "lib/json/json.h"
#include "lib/testing/servers.h"

namespace static_files {
namespace {

using http_test::Fetch;
using http_test::Options;

// The service's route table with the static tree of `root` and a request check that
// refuses requests carrying "X-Deny" and marks those it saw.
std::unique_ptr<http::App> Serve(const std::string& root) {
  auto r = std::make_shared<router::Router>();
  r->SetRequestCheck([](http::Context& c) {
    c.Header("X-Request-Checked", "1");
    if (!c.GetHeader("X-Deny").empty()) return http::ResError(c, errors::ErrInvalidToken);
    c.Next();
  });
  auto module = std::make_shared<Module>(root);
  r->AddPublicRoutes([module](http::RouterGroup& core) { module->AddPublicRoutes(core); });
  http::Settings s;
  s.server_name = "core";
  s.server.http.host = "127.0.0.1";
  return http::InitApp(s, http::Http{r, {}});
}

TEST(StaticFiles, ServesFilesOnlyInsideItsFolder) {
  const std::string root = testing_support::MakeTempDir("core-files-");
  std::filesystem::create_directories(root + "/tree/sub");
  std::ofstream(root + "/tree/a.txt") << "hello";
  std::ofstream(root + "/tree/sub/b.json") << "{}";
  std::ofstream(root + "/secret.txt") << "secret";
  std::filesystem::create_symlink(root + "/secret.txt", root + "/tree/out");
  std::filesystem::create_symlink(root + "/tree/a.txt", root + "/tree/in");
  auto app = Serve(root + "/tree");
  auto url = [&app](const std::string& path) { return "http://" + app->http().address() + path; };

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
    auto r = Fetch(k.method, url(k.path), o);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path;
    if (k.status == 200) {
      EXPECT_EQ(r.body, k.body) << k.path;
      EXPECT_FALSE(r.HasHeader("x-request-checked")) << k.path;
    } else {
      EXPECT_EQ(json::Parse(r.body).at("code"), 100030003) << k.path;
    }
  }
  EXPECT_EQ(Fetch("HEAD", url("/core/fileServer/a.txt")).Header("content-length"), "5");
  EXPECT_EQ(Fetch("GET", url("/core/fileServer/sub/b.json")).Header("content-type"), "application/json");
  app->Stop();
  std::filesystem::remove_all(root);
}

TEST(StaticFiles, HeadersByType) {
  const std::string root = testing_support::MakeTempDir("core-files-");
  struct Case {
    std::string name, type;
    bool sandboxed, attachment;
  } cases[] = {
      {"page.html", "text/html; charset=utf-8", true, false},
      {"page.XHTML", "application/xhtml+xml", true, false},
      {"data.xml", "text/xml; charset=utf-8", true, false},
      {"icon.svg", "image/svg+xml", true, false},
      {"a.png", "image/png", false, false},
      {"a.js", "text/javascript; charset=utf-8", false, false},
      {"tool.exe", "application/octet-stream", false, true},
      {"README", "application/octet-stream", false, true},
  };
  for (const Case& k : cases) std::ofstream(root + "/" + k.name) << "<x/>";
  auto app = Serve(root);
  for (const Case& k : cases) {
    auto r = Fetch("GET", "http://" + app->http().address() + "/core/fileServer/" + k.name);
    EXPECT_EQ(r.status, 200) << k.name;
    EXPECT_EQ(r.Header("content-type"), k.type) << k.name;
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << k.name;
    EXPECT_EQ(r.Header("content-security-policy"), k.sandboxed ? "sandbox allow-scripts" : "") << k.name;
    EXPECT_EQ(r.Header("content-disposition"), k.attachment ? "attachment" : "") << k.name;
  }
  app->Stop();
  std::filesystem::remove_all(root);
}

TEST(StaticFiles, NoFolderServesNoFiles) {
  auto app = Serve("");
  // Without a configured folder nothing is served, not even the working directory.
  EXPECT_EQ(Fetch("GET", "http://" + app->http().address() + "/core/fileServer/configs/config.yaml").status, 404);
  app->Stop();
}

}  // namespace
}  // namespace static_files
