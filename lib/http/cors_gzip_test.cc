// gzip and CORS answers as a browser-like client sees them, through the curl program.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>

#include "lib/http/context.h"
#include "lib/http/factory.h"
#include "lib/http/app.h"
#include "lib/http/helpers.h"
#include "lib/testing/servers.h"

namespace http {
namespace {

// The fixed bodies of 4000 characters are well above the compression minimum, so when one of them
// arrives uncompressed the cause is a header, path or extension rule and not its size.
class AssetRoutes : public IRouter {
 public:
  std::string Prefixes() const override { return "/core"; }
  // No OPTIONS route is registered, so the 204 of the preflight case has to come from a middleware
  // and not from a handler.
  void Register(Engine& e) override {
    RouterGroup g = e.Group("/core");
    auto big = [](Context& c) { c.Data(200, "text/plain", std::string(4000, 'a')); };
    g.GET("/doc", [](Context& c) { ResJSON(c, 200, boost::json::object{{"text", std::string(4000, 'a')}}); });
    g.GET("/img/a.png", big);
    g.GET("/img/b.PNG", big);
    g.GET("/raw/data", big);
    g.POST("/doc", [](Context& c) { ResOK(c); });
    g.GET("/ok", [](Context& c) { ResOK(c); });
    // A body of the asked length, around the size below which answers go uncompressed.
    g.GET("/text/:n", [](Context& c) { c.Data(200, "text/plain", std::string(std::stoul(c.Param("n")), 'a')); });
  }
};

// Holds one value per name: a header sent twice, as Vary may be, keeps only the last one read. A
// status of 0 means that no status line was seen.
struct CurlReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
};

// Runs curl with the arguments and reads the status line and headers it prints.
CurlReply RunCurl(const std::string& args) {
  // The body is dropped and the headers go to standard output, so the pipe carries header lines
  // only. "--noproxy" keeps a proxy set in the environment from standing between curl and the
  // local server. The text passes through the shell, so arguments with blanks, "*" or ";" must
  // bring their own quotes.
  std::string cmd = "curl -s -o /dev/null -D - --noproxy '*' --max-time 30 " + args;
  FILE* p = popen(cmd.c_str(), "r");
  CurlReply r;
  std::array<char, 4096> line{};
  // When popen fails the loop is skipped and the status stays 0, which shows up as a failed
  // expectation rather than a crash.
  while (p && fgets(line.data(), line.size(), p)) {
    std::string s(line.data());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (s.rfind("HTTP/", 0) == 0) {
      // Takes the three characters after the first blank: "HTTP/1.1 204 No Content" gives 204.
      // With several status lines, such as an interim answer before the final one, the last one
      // stays.
      r.status = std::stoi(s.substr(s.find(' ') + 1, 3));
      continue;
    }
    size_t colon = s.find(':');
    if (colon == std::string::npos) continue;
    std::string name = s.substr(0, colon);
    // Header names compare without regard to case, so they are lowered to match the keys in the
    // cases. The cast matters because tolower is undefined for negative char values.
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    r.headers[name] = s.substr(colon + 2);
  }
  if (p) pclose(p);
  return r;
}

// Starts one application with gzip and CORS both enabled and sends every case to it, so the cases
// also show that the two work together on one answer.
TEST(CorsGzip, AnswersSeenByCurl) {
  if (std::system("curl --version >/dev/null 2>&1") != 0) SKIP_OUTSIDE_CI("curl is not installed (scripts/setup.sh installs it)");
  http::Settings s;
  s.server_name = "core";
  s.server.http.host = "127.0.0.1";
  s.gzip.enable = true;
  s.gzip.excluded_extentions = {".png"};
  // Excluded paths match as prefixes, so this entry covers "/core/raw/data".
  s.gzip.excluded_paths = {"/core/raw"};
  s.cors.enable = true;
  s.cors.allow_origins = {"http://app.example"};
  // The method is given in lower case here and expected as "POST" in the preflight answer, while
  // the header names below keep the case they are given.
  s.cors.allow_methods = {"GET", "post"};
  s.cors.allow_headers = {"Authorization", "x-request-project"};
  s.cors.allow_credentials = true;
  s.cors.max_age = 600;
  auto app = InitApp(s, Http{std::make_shared<AssetRoutes>(), {}});
  // InitApp has already started the server when it returns, so the address can be asked for here.
  const std::string base = "http://" + app->http().address();
  const std::string gz = "-H 'Accept-Encoding: gzip' ";

  // Only the headers listed in "want" are checked; others in the answer do not fail a case.
  struct Case {
    std::string name, args;
    int status;
    std::map<std::string, std::string> want;  // header: value ("" = must be absent)
  } cases[] = {
      {"json compressed", gz + base + "/core/doc", 200, {{"content-encoding", "gzip"}, {"vary", "Accept-Encoding"}}},
      {"not accepted", base + "/core/doc", 200, {{"content-encoding", ""}}},
      {"refused with weight 0", "-H 'Accept-Encoding: gzip;q=0' " + base + "/core/doc", 200, {{"content-encoding", ""}}},
      {"refused among others", "-H 'Accept-Encoding: br, GZIP ; Q=0.000, identity' " + base + "/core/doc", 200,
       {{"content-encoding", ""}}},
      {"weighted above 0", "-H 'Accept-Encoding: br;q=1, gzip;q=0.5' " + base + "/core/doc", 200,
       {{"content-encoding", "gzip"}}},
      {"through the wildcard", "-H 'Accept-Encoding: *' " + base + "/core/doc", 200, {{"content-encoding", "gzip"}}},
      {"named over the wildcard", "-H 'Accept-Encoding: *, gzip;q=0' " + base + "/core/doc", 200,
       {{"content-encoding", ""}}},
      {"a name that only holds gzip", "-H 'Accept-Encoding: gzipx' " + base + "/core/doc", 200,
       {{"content-encoding", ""}}},
      {"a short answer goes as it is", gz + base + "/core/ok", 200, {{"content-encoding", ""}, {"vary", ""}}},
      {"one byte under the size", gz + base + "/core/text/1023", 200, {{"content-encoding", ""}}},
      {"at the size", gz + base + "/core/text/1024", 200, {{"content-encoding", "gzip"}, {"vary", "Accept-Encoding"}}},
      {"excluded extension", gz + base + "/core/img/a.png", 200, {{"content-encoding", ""}}},
      {"extension test is exact", gz + base + "/core/img/b.PNG", 200, {{"content-encoding", "gzip"}}},
      {"excluded path", gz + base + "/core/raw/data", 200, {{"content-encoding", ""}}},
      {"upgrade", gz + "-H 'Connection: Upgrade' " + base + "/core/doc", 200, {{"content-encoding", ""}}},
      {"event stream", gz + "-H 'Accept: text/event-stream' " + base + "/core/doc", 200, {{"content-encoding", ""}}},
      {"preflight",
       "-X OPTIONS -H 'Origin: http://app.example' -H 'Access-Control-Request-Method: POST' " + base + "/core/doc", 204,
       {{"access-control-allow-origin", "http://app.example"},
        {"access-control-allow-methods", "GET,POST"},
        {"access-control-allow-headers", "Authorization,x-request-project"},
        {"access-control-allow-credentials", "true"},
        {"access-control-max-age", "600"}}},
      {"simple request", gz + "-H 'Origin: http://app.example' " + base + "/core/doc", 200,
       {{"access-control-allow-origin", "http://app.example"},
        {"access-control-allow-credentials", "true"},
        {"access-control-expose-headers", ""},
        {"content-encoding", "gzip"}}},
      {"foreign origin", "-H 'Origin: http://evil.example' " + base + "/core/doc", 403,
       {{"access-control-allow-origin", ""}}},
      {"no origin", base + "/core/doc", 200, {{"access-control-allow-origin", ""}}},
  };
  for (const auto& k : cases) {
    CurlReply r = RunCurl(k.args);
    EXPECT_EQ(r.status, k.status) << k.name;
    for (const auto& [name, value] : k.want) {
      // Absence is asked with count because operator[] would insert the missing name with an empty
      // value, and an empty header could not be told from none.
      if (value.empty()) {
        EXPECT_EQ(r.headers.count(name), 0u) << k.name << ": " << name;
      } else {
        EXPECT_EQ(r.headers[name], value) << k.name << ": " << name;
      }
    }
  }
  // Both the compressed answer and the one passed as it is decode to the same document.
  const auto body_of = [&](const std::string& path) {
    // "--compressed" makes curl ask for compression and decode the answer, so the text compared
    // below is the document itself in both cases.
    FILE* p = popen(("curl -s --compressed --noproxy '*' " + base + path).c_str(), "r");
    std::string body;
    std::array<char, 4096> buf{};
    size_t n;
    while (p && (n = fread(buf.data(), 1, buf.size(), p)) > 0) body.append(buf.data(), n);
    if (p) pclose(p);
    return body;
  };
  // This document is 4011 bytes long, 11 of them around the 4000 letters, and is compressed. The
  // one below has 15 bytes, under the limit of 1024, and goes out as it is.
  EXPECT_EQ(body_of("/core/doc"), R"({"text":")" + std::string(4000, 'a') + R"("})");
  EXPECT_EQ(body_of("/core/ok"), R"({"status":"OK"})");
  // A failed EXPECT does not leave the test, so the server is stopped after mismatches too.
  app->Stop();
}

}  // namespace
}  // namespace http
