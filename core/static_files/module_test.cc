/*
 * Checks the static tree through a running HTTP server on the loopback address, and the range
 * parser by direct calls. Serve builds an app from the real router and module, with a request
 * check that leaves a header on what it saw, so a test can tell whether a request went past it.
 * The tests that need files write them into a temporary folder, fetch them, stop the app and only
 * then remove the folder. Most expectations sit in tables, one row for each request or field.
 */
#include "core/static_files/module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <fstream>

#include "core/router/router.h"
#include "core/static_files/logic.h"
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
// refuses requests carrying "X-Deny" and marks those it saw; `gzip` turns compression on.
std::unique_ptr<http::App> Serve(const std::string& root, bool gzip = false) {
  auto r = std::make_shared<router::Router>();
  // On "X-Deny" the check answers without calling Next, so a route behind it would not run. Static
  // files must come back even with that header set.
  r->SetRequestCheck([](http::Context& c) {
    c.Header("X-Request-Checked", "1");
    if (!c.GetHeader("X-Deny").empty()) return http::ResError(c, errors::ErrInvalidToken);
    c.Next();
  });
  auto module = std::make_shared<Module>(root);
  // The lambda holds the shared pointer, which keeps the module alive for as long as the router
  // keeps the callback.
  r->AddPublicRoutes([module](http::RouterGroup& core) { module->AddPublicRoutes(core); });
  http::Settings s;
  s.server_name = "core";
  // Only the host is set here; the tests ask the running app for the address it listens on.
  s.server.http.host = "127.0.0.1";
  s.gzip.enable = gzip;
  return http::InitApp(s, http::Http{r, {}});
}

TEST(StaticFiles, ServesFilesOnlyInsideItsFolder) {
  const std::string root = testing_support::MakeTempDir("core-files-");
  std::filesystem::create_directories(root + "/tree/sub");
  std::ofstream(root + "/tree/a.txt") << "hello";
  std::ofstream(root + "/tree/sub/b.json") << "{}";
  // This file lies beside the served "tree" folder, so a path that climbs has a real file to
  // reach, and a 404 shows a refusal and not mere absence.
  std::ofstream(root + "/secret.txt") << "secret";
  // Two links with opposite outcomes: "out" resolves to a file outside the tree and is refused,
  // "in" resolves to one inside and is served.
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
    // Paths with ".." must reach the server as written; a client that folded them first would
    // leave nothing to test.
    o.path_as_is = k.path_as_is;
    o.headers = {"X-Deny: 1"};  // static files are served before the request check
    auto r = Fetch(k.method, url(k.path), o);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path;
    if (k.status == 200) {
      EXPECT_EQ(r.body, k.body) << k.path;
      // The check puts this header on every response it handles, so its absence shows that the
      // route was answered without it.
      EXPECT_FALSE(r.HasHeader("x-request-checked")) << k.path;
    } else {
      // The code shows that the service's own not-found answer was sent, not just a bare status.
      // The 404 rows are all GET, since an answer to HEAD has no body to parse.
      EXPECT_EQ(json::Parse(r.body).at("code"), 100030003) << k.path;
    }
  }
  // HEAD reports the length of "hello" although no body follows.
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
  // All files hold the same text, so the differences in the headers can only come from the names.
  for (const Case& k : cases) std::ofstream(root + "/" + k.name) << "<x/>";
  auto app = Serve(root);
  for (const Case& k : cases) {
    auto r = Fetch("GET", "http://" + app->http().address() + "/core/fileServer/" + k.name);
    EXPECT_EQ(r.status, 200) << k.name;
    EXPECT_EQ(r.Header("content-type"), k.type) << k.name;
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << k.name;
    // An expected empty text stands for a header that was not sent.
    EXPECT_EQ(r.Header("content-security-policy"), k.sandboxed ? "sandbox allow-scripts" : "") << k.name;
    EXPECT_EQ(r.Header("content-disposition"), k.attachment ? "attachment" : "") << k.name;
  }
  app->Stop();
  std::filesystem::remove_all(root);
}

TEST(StaticFiles, ParsesOneByteRange) {
  using logic::ByteRange;
  // The rows cover each way through the parser. In "bytes=-" both sides of the dash are empty, so
  // it is read as a suffix and refused for lack of digits; in "bytes=+1-2" the first number is
  // "+1" and fails on the plus sign. The 23-digit numbers do not fit 64 bits and check that such a
  // value counts as past the end instead of wrapping to a small one.
  struct Case {
    std::string field;
    std::uint64_t size;
    ByteRange::Kind kind;
    std::uint64_t offset, length;
  } cases[] = {
      {"", 10, ByteRange::kWhole, 0, 0},
      {"bytes=0-0", 10, ByteRange::kPart, 0, 1},
      {"bytes=2-5", 10, ByteRange::kPart, 2, 4},
      {"BYTES= 2 - 5 ", 10, ByteRange::kPart, 2, 4},
      {"bytes=7-", 10, ByteRange::kPart, 7, 3},
      {"bytes=-3", 10, ByteRange::kPart, 7, 3},
      {"bytes=-30", 10, ByteRange::kPart, 0, 10},
      {"bytes=5-99999999999999999999999", 10, ByteRange::kPart, 5, 5},
      {"bytes=9-9", 10, ByteRange::kPart, 9, 1},
      {"bytes=10-", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=10-20", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=-0", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=5-2", 10, ByteRange::kWhole, 0, 0},    // malformed: ignored
      {"bytes=0-1,3-4", 10, ByteRange::kWhole, 0, 0}, // several ranges: the whole file
      {"bytes=a-b", 10, ByteRange::kWhole, 0, 0},
      {"bytes=-", 10, ByteRange::kWhole, 0, 0},
      {"bytes=+1-2", 10, ByteRange::kWhole, 0, 0},
      {"items=0-1", 10, ByteRange::kWhole, 0, 0},
      {"bytes 0-1", 10, ByteRange::kWhole, 0, 0},
  };
  for (const Case& k : cases) {
    const ByteRange r = logic::ParseRange(k.field, k.size);
    EXPECT_EQ(r.kind, k.kind) << k.field;
    // Offset and length mean something only for a part; for the other kinds the zeros in the table
    // are fillers.
    if (k.kind == ByteRange::kPart) {
      EXPECT_EQ(r.offset, k.offset) << k.field;
      EXPECT_EQ(r.length, k.length) << k.field;
    }
  }
}

TEST(StaticFiles, SendsOneByteRangeFromTheFile) {
  const std::string root = testing_support::MakeTempDir("core-files-");
  std::string content;
  // The alphabet repeats every 26 bytes, so a slice read from a slightly wrong offset differs from
  // the expected one.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(root + "/big.txt", std::ios::binary) << content;
  std::ofstream(root + "/page.html") << "<p>x</p>";
  // Compression is on so that the test can show both sides: the whole file is compressed, a range
  // of it is not.
  auto app = Serve(root, /*gzip=*/true);
  const std::string url = "http://" + app->http().address() + "/core/fileServer/big.txt";
  // offset and length give the slice of `content` expected as the body. Both ends of a range
  // count, so 100000-150000 is 50001 bytes; the HEAD row has zeros because it gets no body.
  struct Case {
    std::string method, range;
    long status;
    std::string content_range;
    std::uint64_t offset, length;
  } cases[] = {
      {"GET", "bytes=0-9", 206, "bytes 0-9/200000", 0, 10},                          // start
      {"GET", "bytes=100000-150000", 206, "bytes 100000-150000/200000", 100000, 50001},  // middle
      {"GET", "bytes=-5", 206, "bytes 199995-199999/200000", 199995, 5},             // suffix
      {"GET", "bytes=199990-", 206, "bytes 199990-199999/200000", 199990, 10},       // open end
      {"GET", "bytes=199990-900000", 206, "bytes 199990-199999/200000", 199990, 10},
      {"GET", "bytes=200000-", 416, "bytes */200000", 0, 0},                          // past the end
      {"HEAD", "bytes=10-19", 206, "bytes 10-19/200000", 0, 0},
      {"GET", "bytes=0-1,5-6", 200, "", 0, 200000},
      {"GET", "", 200, "", 0, 200000},
  };
  for (const Case& k : cases) {
    Options o;
    // An empty range sends no "Range" header at all, which is not the same as sending an empty
    // one.
    if (!k.range.empty()) o.headers = {"Range: " + k.range};
    o.headers.push_back("Accept-Encoding: gzip");
    auto r = Fetch(k.method, url, o);
    EXPECT_EQ(r.status, k.status) << k.range;
    EXPECT_EQ(r.Header("accept-ranges"), "bytes") << k.range;
    EXPECT_EQ(r.Header("content-range"), k.content_range) << k.range;
    if (k.status == 206) {
      // Content-Range counts bytes of the file as stored, so a compressed body would not match it.
      EXPECT_EQ(r.Header("content-encoding"), "") << "a range is never compressed: " << k.range;
    }
    if (k.method == "HEAD") {
      // The value fits the table's single HEAD row, bytes 10-19; another HEAD row with a different
      // length would need its own expected value.
      EXPECT_EQ(r.Header("content-length"), "10");
      // A body that arrives compressed cannot be compared with the plain content, so the
      // whole-file rows are compared only when they come uncompressed.
      EXPECT_EQ(r.body, "");
    } else if (k.status != 416 && r.Header("content-encoding").empty()) {
      EXPECT_EQ(r.body, content.substr(k.offset, k.length)) << k.range;
    }
  }
  {
    Options whole;
    whole.headers = {"Accept-Encoding: gzip"};
    EXPECT_EQ(Fetch("GET", url, whole).Header("content-encoding"), "gzip") << "the whole file is compressed";
  }
  // A version named by "If-Range" is not checked: the whole file.
  Options o;
  o.headers = {"Range: bytes=0-9", "If-Range: \"x\""};
  EXPECT_EQ(Fetch("GET", url, o).status, 200);
  // An uploaded page is served sandboxed, ranged or not.
  o.headers = {"Range: bytes=0-2"};
  auto page = Fetch("GET", "http://" + app->http().address() + "/core/fileServer/page.html", o);
  EXPECT_EQ(page.status, 206);
  // The first three bytes of "<p>x</p>", offsets 0 to 2.
  EXPECT_EQ(page.body, "<p>");
  EXPECT_EQ(page.Header("content-security-policy"), "sandbox allow-scripts");
  app->Stop();
  std::filesystem::remove_all(root);
}

// With an empty root the module adds no routes, so the request ends in the router's 404.
TEST(StaticFiles, NoFolderServesNoFiles) {
  auto app = Serve("");
  // Without a configured folder nothing is served, not even the working directory.
  EXPECT_EQ(Fetch("GET", "http://" + app->http().address() + "/core/fileServer/configs/config.yaml").status, 404);
  app->Stop();
}

}  // namespace
}  // namespace static_files
