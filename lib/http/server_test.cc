/*
 * Runs the HTTP server end to end over real sockets: a test starts a server, sends requests
 * through a curl-based client or as raw bytes, and checks status, headers and body. Tests of
 * routes, filters and settings go through TestServer, which builds an Engine from settings and
 * puts a Server in front of it; tests of threads, the pool and shutdown mostly give a Server a
 * bare handler. Several timing tests hold a handler on a promise or on HeldHandlers, so that the
 * test decides when it may finish. Their long waits bound a broken run and are not the behaviour
 * under test.
 */
#include "lib/http/server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/http/app.h"
#include "lib/http/context.h"
#include "lib/http/factory.h"
#include "lib/http/helpers.h"
#include "lib/http/session_exchange.h"
#include "lib/http/stream.h"
#include "lib/http/test_routes.h"
#include "lib/http/time_limit.h"
#include "lib/testing/http_client.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/testing/servers.h"

namespace http {
namespace {

using http_test::Fetch;
using http_test::Options;

using http_test::FuncRouter;

// Tests copy these settings and alter what they need. The server name doubles as the path prefix:
// a route registered as "/user" is requested as "/core/user".
http::Settings BaseSettings() {
  http::Settings s;
  s.server_name = "core";
  s.run_mode = "debug";
  s.server.http.host = "127.0.0.1";
  return s;
}

// A server on a free loopback port over the frame's full engine.
struct TestServer {
  // The server's callbacks use a raw pointer to the engine. Members are destroyed in reverse
  // order, so the engine must stay declared before the server.
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Server> server;

  // Host, port, request timeout and time_limit_of in the caller's options are overwritten below,
  // so a test sets its timeout through the settings. Other options, such as header_limit, pass
  // through unchanged.
  TestServer(const http::Settings& s, std::function<void(RouterGroup&)> routes, std::vector<HandlerFunc> extra = {},
             ServerOptions o = {}) {
    engine = BuildEngine(s, Http{std::make_shared<FuncRouter>(std::move(routes)), std::move(extra)}, nullptr);
    o.host = "127.0.0.1";
    // Port 0 lets the kernel pick a free port. Url() reads the bound address back from the server,
    // so it is usable once the constructor has returned.
    o.port = 0;
    o.request_timeout = std::chrono::seconds(s.server.http.timeout);
    // The callbacks capture the engine's heap address rather than this, so they do not depend on
    // where the TestServer object lives.
    const Engine* e = engine.get();
    o.time_limit_of = [e](const Request& r) { return e->TimeLimitOf(r.method, r.path); };
    server = std::make_unique<Server>(o, [e](Context& c) { e->ServeContext(c); });
    server->Start();
  }
  // This can be the second Stop on the same server, as one test stops it by hand first; Stop has
  // to accept that.
  ~TestServer() { server->Stop(); }
  std::string Url(const std::string& path) const { return "http://" + server->address() + path; }
};

// Writes one message code in two languages. Each temporary stream closes its file at the end of
// its statement, so both files are complete before a server loads them. The caller removes the
// folder.
std::string WriteLocales() {
  std::string dir = testing_support::MakeTempDir("core-locales-");
  std::ofstream(dir + "/zh.yaml") << "100030003: 未找到请求路由\n";
  std::ofstream(dir + "/en.yaml") << "100030003: Route not found\n";
  return dir;
}

TEST(Server, UnknownRoutesAndOtherMethodsAnswerTheLocalisedNotFound) {
  http::Settings s = BaseSettings();
  s.locale_dir = WriteLocales();
  TestServer t(s, [](RouterGroup& g) { g.GET("/user", [](Context& c) { ResOK(c); }); });
  struct Case {
    std::string method, path, want_message;
  } cases[] = {
      {"GET", "/core/nothing", "未找到请求路由"},
      {"DELETE", "/core/user", "未找到请求路由"},  // the path exists for GET only: 404, not 405
      {"POST", "/core/user?lang=en", "Route not found"},
      {"GET", "/elsewhere?lang=en", "Route not found"},
  };
  for (auto& k : cases) {
    auto r = Fetch(k.method, t.Url(k.path));
    EXPECT_EQ(r.status, 404) << k.method << " " << k.path;
    // Only the message follows the language. The detail keeps the Chinese text even in the two
    // rows that ask for English.
    EXPECT_EQ(r.body, R"({"code":100030003,"message":")" + k.want_message + R"(","field":"","detail":"未找到请求路由"})");
  }
  std::filesystem::remove_all(s.locale_dir);
}

TEST(Server, LanguageFromQueryThenLocaleHeaderThenAcceptLanguage) {
  http::Settings s = BaseSettings();
  s.locale_dir = testing_support::MakeTempDir("core-locales-");
  // With de, en and zh loaded, the first file by name is German while the other fallback is
  // Chinese. The two fallbacks thus give different texts and the rows below can tell them apart.
  std::ofstream(s.locale_dir + "/zh.yaml") << "100030003: 未找到请求路由\n";
  std::ofstream(s.locale_dir + "/en.yaml") << "100030003: Route not found\n";
  std::ofstream(s.locale_dir + "/de.yaml") << "100030003: Route nicht gefunden\n";
  TestServer t(s, [](RouterGroup&) {});
  struct Case {
    std::string query;
    std::vector<std::string> headers;
    std::string want;
  } cases[] = {
      {"?lang=en", {"x-request-locale: de"}, "Route not found"},
      {"", {"x-request-locale: de", "Accept-Language: en"}, "Route nicht gefunden"},
      {"", {"Accept-Language: fr-FR,en;q=0.5"}, "Route not found"},
      // Nothing matches: the first file in name order.
      {"", {"Accept-Language: fr"}, "Route nicht gefunden"},
      {"", {"x-request-locale: fr"}, "未找到请求路由"},  // an unloaded language: Chinese
      {"?lang=EN", {}, "未找到请求路由"},                  // spelled otherwise: Chinese
      {"", {}, "未找到请求路由"},
  };
  // For example, "fr-FR,en;q=0.5" names no loaded language first, so the lower-weighted en wins,
  // while a lone fr falls through to de.yaml.
  for (auto& k : cases) {
    auto r = Fetch("GET", t.Url("/core/none" + k.query), Options{k.headers});
    EXPECT_EQ(json::Parse(r.body).at("message"), k.want.c_str()) << k.query << " " << testing::PrintToString(k.headers);
  }
  std::filesystem::remove_all(s.locale_dir);
}

TEST(Server, TraceHeaderOnlyUnderThePrefix) {
  TestServer t(BaseSettings(), [](RouterGroup& g) { g.GET("/user", [](Context& c) { ResOK(c); }); });
  auto inside = Fetch("GET", t.Url("/core/user"));
  // Without an incoming trace the server makes up an id, so only its length can be checked here.
  EXPECT_EQ(inside.Header("x-trace-id").size(), 32u);
  // A traceparent value is version, trace id, parent id and flags joined by dashes. The second
  // field has to come back as the trace id, so that a caller's trace continues through this
  // server.
  auto traced = Fetch("GET", t.Url("/core/user"),
                      Options{{"traceparent: 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"}});
  EXPECT_EQ(traced.Header("x-trace-id"), "4bf92f3577b34da6a3ce929d0e0e4736");
  auto outside = Fetch("GET", t.Url("/other"));
  EXPECT_FALSE(outside.HasHeader("x-trace-id"));
}

TEST(Server, TrailingSlashRedirectsKeepTheQuery) {
  TestServer t(BaseSettings(), [](RouterGroup& g) {
    g.GET("/user", [](Context& c) { ResOK(c); });
    g.POST("/user", [](Context& c) { ResOK(c); });
    g.GET("/dir/", [](Context& c) { ResOK(c); });
  });
  // The redirect works both ways: it drops a slash the route lacks and adds one the route has. GET
  // gets 301; POST gets 307, which obliges the client to repeat the same method and body. PUT has
  // no route in either form, so it gets 404 and no location.
  struct Case {
    std::string method, path;
    long status;
    std::string location;
  } cases[] = {
      {"GET", "/core/user/?a=1", 301, "/core/user?a=1"},
      {"POST", "/core/user/", 307, "/core/user"},
      {"GET", "/core/dir", 301, "/core/dir/"},
      {"PUT", "/core/user/", 404, ""},
  };
  for (auto& k : cases) {
    auto r = Fetch(k.method, t.Url(k.path));
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path;
    EXPECT_EQ(r.Header("location"), k.location) << k.path;
  }
}

TEST(Server, ClientAddressFromProxyHeadersOnlyBehindATrustedProxy) {
  auto client_ip = [](RouterGroup& g) { g.GET("/ip", [](Context& c) { c.Data(200, "text/plain", c.ClientIP()); }); };
  Settings behind_proxy = BaseSettings();
  behind_proxy.server.http.trusted_proxies = {"127.0.0.0/8", "10.0.0.2"};
  TestServer direct(BaseSettings(), client_ip), proxied(behind_proxy, client_ip);
  struct Case {
    std::vector<std::string> headers;
    std::string direct, proxied;
  } cases[] = {
      // A caller that writes the headers itself stays the connection's peer.
      {{"X-Forwarded-For: 10.0.0.1, 10.0.0.2", "X-Real-IP: 10.9.9.9"}, "127.0.0.1", "10.0.0.1"},
      // The right-most address that is no trusted proxy: a forged left part is ignored.
      {{"X-Forwarded-For: 6.6.6.6, 10.0.0.1, 10.0.0.2"}, "127.0.0.1", "10.0.0.1"},
      {{"X-Forwarded-For: 10.0.0.2"}, "127.0.0.1", "10.0.0.2"},
      // A proxy that adds a header line of its own instead of extending the client's: the
      // lines count as one list in their order, so the forged first line is still ignored.
      {{"X-Forwarded-For: 6.6.6.6", "X-Forwarded-For: 10.0.0.1, 10.0.0.2"}, "127.0.0.1", "10.0.0.1"},
      {{"X-Real-IP: 10.9.9.9"}, "127.0.0.1", "10.9.9.9"},
      {{}, "127.0.0.1", "127.0.0.1"},
  };
  for (auto& k : cases) {
    EXPECT_EQ(Fetch("GET", direct.Url("/core/ip"), Options{k.headers}).body, k.direct) << k.headers.size();
    EXPECT_EQ(Fetch("GET", proxied.Url("/core/ip"), Options{k.headers}).body, k.proxied) << k.headers.size();
  }
}

// Builds a form with a text field "title" and a file field "file". The line break before a
// boundary belongs to the boundary and not to the content, so the server must report exactly
// file_content.size() bytes. The file name climbs out of its folder on purpose.
std::string MultipartBody(const std::string& boundary, const std::string& file_content) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nhello\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"../../etc/a.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         file_content + "\r\n--" + boundary + "--\r\n";
}

TEST(Server, MultipartFormsKeepSmallFilesInMemoryAndLargeOnesOnDisk) {
  // Written by the handler on a server thread and read by the test thread, hence atomic. They are
  // declared before the server, so they outlive its handlers.
  std::atomic<bool> in_memory{true}, spilled{false};
  TestServer t(BaseSettings(), [&](RouterGroup& g) {
    g.POST("/upload", [&](Context& c) {
      MultipartForm& form = c.request().Form();
      const FormFile* f = form.File("file");
      in_memory = f->in_memory();
      spilled = c.request().body.spilled();
      std::string content = f->ReadAll();
      // The size together with the first and last three bytes shows that the file came through
      // whole without sending 33 MiB back.
      c.Data(200, "text/plain", form.Value("title") + " " + f->filename + " " + std::to_string(content.size()) + " " +
                                    content.substr(0, 3) + content.substr(content.size() - 3));
    });
  });
  struct Case {
    size_t size;
    // 1000 bytes stay in memory; 33 << 20 is 34603008 bytes, which must go to disk.
    bool want_in_memory;
  } cases[] = {{1000, true}, {(size_t{33} << 20), false}};
  for (auto& k : cases) {
    std::string content(k.size, 'x');
    content.replace(0, 3, "abc");
    content.replace(content.size() - 3, 3, "xyz");
    auto r = Fetch("POST", t.Url("/core/upload"),
                   Options{{"Content-Type: multipart/form-data; boundary=XyZ"}, MultipartBody("XyZ", content), true, 120000});
    EXPECT_EQ(r.status, 200) << r.error;
    // The file name loses its folders: an upload cannot name a place outside its target.
    EXPECT_EQ(r.body, "hello a.bin " + std::to_string(k.size) + " abcxyz");
    EXPECT_EQ(in_memory.load(), k.want_in_memory) << k.size;
    EXPECT_EQ(spilled.load(), !k.want_in_memory) << k.size;
  }
  // A body that is not a multipart form is the caller's error.
  for (auto [type, body] : {std::pair<std::string, std::string>{"text/plain", "x"},
                            {"multipart/form-data; boundary=XyZ", "--XyZ\r\nContent-Disposition: form-data"}}) {
    // The first body has a type that is no form at all; the second breaks off inside the headers
    // of its first part, before any content or closing boundary.
    auto bad = Fetch("POST", t.Url("/core/upload"), Options{{"Content-Type: " + type}, body, true});
    EXPECT_EQ(bad.status, 400) << type;
    EXPECT_NE(bad.body.find("100020001"), std::string::npos) << bad.body;
  }
}

TEST(Server, KeepsConnectionsAliveAndLimitsHeadersAndBodies) {
  ServerOptions o;
  o.header_limit = 4096;
  o.body_limit = 1024;
  TestServer t(BaseSettings(), [](RouterGroup& g) {
    g.POST("/echo", [](Context& c) { c.Data(200, "text/plain", c.request().body.ReadAll()); });
    g.GET("/ok", [](Context& c) { ResOK(c); });
  }, {}, o);
  // Reusing one curl handle lets curl keep its connection open between the two requests.
  CURL* h = curl_easy_init();
  EXPECT_EQ(Fetch("GET", t.Url("/core/ok"), {}, h).status, 200);
  EXPECT_EQ(Fetch("POST", t.Url("/core/echo"), Options{{}, "abc", true}, h).body, "abc");
  // Curl reports how many new connections the last transfer needed, so 0 means the first one was
  // reused. Starting at -1 keeps a failed query from passing as 0.
  long connects = -1;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  EXPECT_EQ(connects, 0) << "the second request opened a new connection";
  curl_easy_cleanup(h);

  // The 8000-byte header exceeds the 4096-byte header limit, and the 2000-byte body below exceeds
  // the 1024-byte body limit. Each limit has its own status.
  EXPECT_EQ(Fetch("GET", t.Url("/core/ok"), Options{{"X-Big: " + std::string(8000, 'a')}}).status, 431);
  EXPECT_EQ(Fetch("POST", t.Url("/core/echo"), Options{{}, std::string(2000, 'a'), true}).status, 413);
  auto head = Fetch("HEAD", t.Url("/core/ok"));
  EXPECT_EQ(head.status, 404);  // HEAD is a method of its own
}

TEST(Server, FaultsInHandlersAnswer500AndTheServerGoesOn) {
  auto writer = std::make_shared<logger::MemoryWriter>();
  // The default logger is shared by the whole process, so it is kept here and put back before the
  // log lines are examined.
  logger::Logger saved = logger::Default();
  logger::SetDefault(logger::NewLogger(writer, logger::Form::kJson));
  TestServer t(BaseSettings(), [](RouterGroup& g) {
    g.GET("/boom", [](Context&) -> void { throw std::runtime_error("nil pointer"); });
    // A thrown response error keeps its own status and message, 401 here, whereas the plain
    // runtime_error above becomes a 500.
    g.GET("/refuse", [](Context&) -> void { throw errors::ErrNoPerm; });
    g.GET("/ok", [](Context& c) { ResOK(c); });
  });
  auto boom = Fetch("GET", t.Url("/core/boom"));
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(json::Parse(boom.body).at("code"), 500);
  auto refuse = Fetch("GET", t.Url("/core/refuse"));
  EXPECT_EQ(refuse.status, 401);
  EXPECT_EQ(json::Parse(refuse.body).at("message"), "无访问权限");
  EXPECT_EQ(Fetch("GET", t.Url("/core/ok")).body, R"({"status":"OK"})");
  logger::SetDefault(saved);
  bool panic_logged = false;
  for (const auto& line : writer->Lines()) {
    json::value record = json::Parse(line);
    // The record counts only if it carries a stack next to the message, since the message alone
    // would not show where the fault arose.
    if (record.at("msg") == "[panic]: nil pointer") panic_logged = record.as_object().contains("stack");
  }
  EXPECT_TRUE(panic_logged);
}

TEST(Server, RequestTimeLimitAnswersWithoutWaitingForTheHandler) {
  http::Settings s = BaseSettings();
  s.server.http.timeout = 1;
  std::atomic<bool> finished{false}, saw_deadline{false};
  std::promise<void> release;
  // A shared_future can be copied into the handler, which a plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> done;
  // The handler refers to the flags and the done promise above. The server is declared after them,
  // so it is stopped before they are destroyed.
  TestServer t(s, [&](RouterGroup& g) {
    g.GET("/slow", [&, released](Context& c) {
      // Held until the test has its answer; the limit only ends a broken run.
      released.wait_for(std::chrono::seconds(120));
      saw_deadline = c.DeadlineExceeded();
      finished = true;
      ResOK(c);
      // Set last, so that a test woken by it finds both flags already stored.
      done.set_value();
    });
  });
  // The client would wait 60 seconds, far past the server's limit of one second, so a 503 can only
  // be the server's own answer and not a client timeout.
  auto r = Fetch("GET", t.Url("/core/slow"), Options{.timeout_ms = 60000});
  // The answer came while the handler was still held.
  EXPECT_FALSE(finished.load());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(json::Parse(r.body).at("code"), 503);
  release.set_value();
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The handler's deadline is the one the 503 was sent at, however late its worker began.
  EXPECT_TRUE(saw_deadline.load());
}

// A route that declares its own limit keeps running past the server's and answers: the
// plain route's 503 shows the server's limit has passed for both.
TEST(Server, ARouteOwnTimeLimitReplacesTheRequestLimit) {
  http::Settings s = BaseSettings();
  s.server.http.timeout = 1;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto held = [released](Context& c) {
    released.wait_for(std::chrono::seconds(120));
    ResOK(c);
  };
  // A promise can be set once; a second request to the long route would make set_value throw.
  std::promise<void> entered;
  TestServer t(s, [&](RouterGroup& g) {
    g.GET("/plain", held);
    // The limit is given in the handler list, ahead of the handler it applies to. Its 300 seconds
    // exceed the 120 seconds the handler can be held, so it cannot expire during the test.
    g.Handle("GET", "/long/:id", {TimeLimit{std::chrono::seconds(300)}, [&, held](Context& c) {
                                    entered.set_value();
                                    held(c);
                                  }});
  });
  // The lookup takes the method and the full request path, parameters filled in. No value means
  // that the route declares no limit, in which case the server's request timeout applies; the same
  // path under POST has none either.
  EXPECT_EQ(t.engine->TimeLimitOf("GET", "/core/long/7"), std::chrono::seconds(300));
  EXPECT_EQ(t.engine->TimeLimitOf("GET", "/core/plain"), std::nullopt);
  EXPECT_EQ(t.engine->TimeLimitOf("POST", "/core/long/7"), std::nullopt);
  // Runs on its own thread, because this request stays unanswered until the release below while
  // the test sends the plain one.
  auto long_run = std::async(std::launch::async, [&] { return Fetch("GET", t.Url("/core/long/7"), Options{.timeout_ms = 120000}); });
  // The long request is in its handler before the plain one starts its clock.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto plain = Fetch("GET", t.Url("/core/plain"), Options{.timeout_ms = 60000});
  EXPECT_EQ(plain.status, 503);
  // One release frees both handlers. The plain one was answered long before, and the long one can
  // now send its 200.
  release.set_value();
  auto answered = long_run.get();
  EXPECT_EQ(answered.status, 200) << answered.body;
}

TEST(Server, StopLetsRunningRequestsFinishThenRefusesConnections) {
  std::promise<void> entered;
  TestServer t(BaseSettings(), [&](RouterGroup& g) {
    g.GET("/slow", [&](Context& c) {
      entered.set_value();
      // Keeps the handler busy while Stop is called, so the stop meets a request in progress.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ResOK(c);
    });
  });
  std::string url = t.Url("/core/slow");
  auto pending = std::async(std::launch::async, [&] { return Fetch("GET", url); });
  // Without this wait the stop could come before the request had reached its handler, and the test
  // would check something else.
  entered.get_future().wait();
  t.server->Stop();
  auto r = pending.get();
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, R"({"status":"OK"})");
  auto after = Fetch("GET", url);
  // Status 0 with an error text means that no HTTP answer came at all.
  EXPECT_EQ(after.status, 0);
  EXPECT_FALSE(after.error.empty());
}

// Handlers held until the test lets them go: how many have entered, and the release.
struct HeldHandlers {
  std::mutex mu;
  std::condition_variable cv;
  // Counts entries and is not lowered when a handler leaves, so WaitEntered cannot miss one that
  // was quick.
  int entered = 0;
  bool released = false;

  // Counts the caller in, then blocks until the release. Waiting gives up the lock, so further
  // handlers can enter meanwhile. Once released is set it stays set, and a later call returns at
  // once.
  void Hold() {
    std::unique_lock lock(mu);
    ++entered;
    // Handlers and the test wait on the same condition variable for different things, so all are
    // woken and each checks its own predicate.
    cv.notify_all();
    // The limit only ends a broken run.
    cv.wait_for(lock, std::chrono::seconds(120), [&] { return released; });
  }
  // Returns false if fewer than n handlers have entered within 60 seconds.
  bool WaitEntered(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered >= n; });
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(Server, HandlersThatHoldEveryIoThreadStillLeaveOtherConnectionsServed) {
  // More held handlers than there are I/O threads: those past the last free I/O thread
  // run on the pool, and a new connection is still read and answered. A produced answer's
  // producer holds its thread as its handler does (an I/O thread counts as free again
  // only once nothing but a plain answer's write is left).
  for (const bool produced : {false, true}) {
    SCOPED_TRACE(produced ? "held producers" : "held handlers");
    // Shared with the handlers by value, so the state lives as long as the last of them.
    auto held = std::make_shared<HeldHandlers>();
    ServerOptions o;
    // With two I/O threads and four held requests, at least two must run elsewhere, or
    // WaitEntered(4) below fails.
    o.io_threads = 2;
    Server server(o, [held, produced](Context& c) {
      if (c.Path() != "/held") return ResOK(c);
      if (!produced) {
        held->Hold();
        return ResOK(c);
      }
      // Here the handler itself returns at once and the hold moves into the producer, which runs
      // to create the body.
      AnswerStream(c, "text/plain", [held](StreamOut& out) {
        held->Hold();
        out.Write("done");
      });
    });
    server.Start();
    const std::string base = "http://" + server.address();
    constexpr int kHeld = 4;
    std::vector<std::future<http_test::Reply>> pending;
    for (int i = 0; i < kHeld; ++i) {
      pending.push_back(std::async(std::launch::async, [&] { return Fetch("GET", base + "/held"); }));
    }
    ASSERT_TRUE(held->WaitEntered(kHeld)) << "a held handler kept other requests from being read";
    // Sent while all four are still held, so an answer proves that some thread is left to read and
    // serve a new connection.
    auto other = Fetch("GET", base + "/other");
    EXPECT_EQ(other.status, 200) << other.error;
    // Must come before the replies are collected, as none of them can arrive while the handlers
    // are held.
    held->Release();
    for (auto& p : pending) EXPECT_EQ(p.get().status, 200);
  }
}

TEST(Server, AConnectionOfLongHandlersGoesToThePoolAndAFullPoolLeavesItToAnIoThread) {
  // Every handler here counts as long (it sleeps at least a thousand times the limit), so
  // each request after a connection's first goes to the pool; where the pool takes no job,
  // a free I/O thread serves it instead of a 503.
  for (const size_t queue_limit : {size_t{4096}, size_t{0}}) {
    SCOPED_TRACE("queue limit " + std::to_string(queue_limit));
    ServerOptions o;
    o.pool_after = std::chrono::microseconds(1);
    o.queue_limit = queue_limit;
    Server server(o, [](Context& c) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ResOK(c);
    });
    server.Start();
    // One handle keeps the four requests on one connection, so the time its first handler took can
    // decide where the later ones run.
    CURL* h = curl_easy_init();
    for (int i = 0; i < 4; ++i) {
      const auto reply = Fetch("GET", "http://" + server.address() + "/slow", {}, h);
      EXPECT_EQ(reply.status, 200) << "request " << i << ": " << reply.error;
    }
    long connects = -1;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(connects, 0) << "the connection did not stay open";
    curl_easy_cleanup(h);
  }
}

TEST(Server, StopDoesNotWaitForAHandlerPastTheGracePeriod) {
  auto held = std::make_shared<HeldHandlers>();
  ServerOptions o;
  o.shutdown_grace = std::chrono::milliseconds(50);
  // The handler may still be running after Stop has returned, so it owns a share of the held
  // state.
  auto server = std::make_unique<Server>(o, [held](Context& c) {
    held->Hold();
    ResOK(c);
  });
  server->Start();
  const std::string url = "http://" + server->address() + "/";
  auto pending = std::async(std::launch::async, [&] { return Fetch("GET", url); });
  ASSERT_TRUE(held->WaitEntered(1));
  auto stopped = std::async(std::launch::async, [&] { server->Stop(); });
  const bool returned = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Released before the checks, whatever the outcome: were the stop to wait for the handler, the
  // futures below would otherwise block on it.
  held->Release();
  EXPECT_TRUE(returned) << "the stop waited for the handler";
  EXPECT_EQ(pending.get().status, 0) << "a connection cut at the stop";
  // The stopping thread uses the server, so it must be done before the server is destroyed.
  stopped.wait();
  server.reset();
}

// What arrives on a connection until the server closes it; the limit only ends a broken run.
std::string ReadUntilClosed(int fd) {
  std::string got;
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms brings the loop back to its time check even when nothing
    // arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly close and a negative result a reset; both count as closed.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A stop answers the request of a connection made before it and sent only once the stop
// has begun (a balancer connects, then sends, and learns of the stop later), with
// "Connection: close"; a connection between two requests is closed without an answer, and
// one that never sends is closed after its window.
TEST(Server, AStopAnswersARequestSentAfterItBeganOnAConnectionMadeBefore) {
  auto server = std::make_unique<Server>(ServerOptions{}, [](Context& c) { c.Data(200, "text/plain", "ok"); });
  server->Start();
  const int port = server->port();
  const std::string request = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  const int dialed = DialLoopback(port);  // accepted by now, or still in the kernel's queue
  // The server takes pair[0] and the test keeps pair[1]. An adopted socket skips the kernel's
  // accept queue, which removes the doubt that remains for the dialed one.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  server->Adopt(pair[0]);  // surely accepted
  const int between = DialLoopback(port);
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal that would end
  // the test process.
  ASSERT_EQ(::send(between, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string first;
  char buf[4096];
  // The answer may arrive in pieces, so read on until the blank line and the body are both there.
  // Bytes left unread would show up later in the check that this connection closes silently.
  while (first.find("\r\n\r\nok") == std::string::npos) {
    const ssize_t n = ::recv(between, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << first;
    first.append(buf, static_cast<size_t>(n));
  }
  // Before the stop the connection is kept open, so it is truly between two requests when the stop
  // begins.
  EXPECT_EQ(first.find("Connection: close"), std::string::npos) << first;
  const int silent = DialLoopback(port);
  ASSERT_GE(dialed, 0);
  ASSERT_GE(silent, 0);

  auto stopped = std::async(std::launch::async, [&] { server->Stop(); });
  // The stop has begun once a new connection is refused.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A probe that still connects is closed at once and tried again; a negative result is the
  // refusal waited for.
  for (int probe = DialLoopback(port); probe >= 0; probe = DialLoopback(port)) {
    ::close(probe);
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "new connections were still taken";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  struct Case {
    const char* name;
    int fd;
  } sent_late[] = {{"dialed before the stop", dialed}, {"adopted before the stop", pair[1]}};
  for (const auto& k : sent_late) {
    // The exchange returns once the server closes or the time is up, so the reply holds everything
    // sent on that connection.
    const std::string reply = ExchangeBytes(k.fd, request, std::chrono::seconds(60));
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << k.name << ": " << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << k.name << ": " << reply;
    EXPECT_TRUE(reply.ends_with("ok")) << k.name << ": " << reply;
    ::close(k.fd);
  }
  EXPECT_EQ(ReadUntilClosed(between), "") << "between two requests";
  EXPECT_EQ(ReadUntilClosed(silent), "") << "never sending";
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ::close(between);
  ::close(silent);
}

TEST(Server, FrameSettingsAreCheckedBeforeServing) {
  http::Settings empty_name = BaseSettings();
  empty_name.server_name = "";
  try {
    CheckFrameSettings(empty_name);
    // Reached only if the check above did not throw.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "服务名为空");
  }
  http::Settings bad_mode = BaseSettings();
  bad_mode.run_mode = "prod";
  EXPECT_THROW(CheckFrameSettings(bad_mode), std::invalid_argument);
  // Building an engine runs the same check, so a caller that skips CheckFrameSettings is still
  // refused.
  EXPECT_THROW(BuildEngine(bad_mode, Http{}, nullptr), std::invalid_argument);
  for (const char* mode : {"", "debug", "release", "test"}) {
    http::Settings ok = BaseSettings();
    ok.run_mode = mode;
    EXPECT_NO_THROW(CheckFrameSettings(ok)) << mode;
  }
  http::Settings bad_cors = BaseSettings();
  bad_cors.cors.enable = true;
  // An origin without a scheme is refused, and so is an enabled CORS section with no origins,
  // tried next.
  bad_cors.cors.allow_origins = {"example.com"};
  EXPECT_THROW(BuildEngine(bad_cors, Http{}, nullptr), std::invalid_argument);
  bad_cors.cors.allow_origins = {};
  EXPECT_THROW(BuildEngine(bad_cors, Http{}, nullptr), std::invalid_argument);
}

TEST(Server, EachServerAnswersServerFaultsByItsOwnRunMode) {
  // Two servers in one process: the one built last must not decide for the other.
  auto fault = [](RouterGroup& g) {
    g.GET("/fault", [](Context& c) {
      // The inner error stands for internal text, here a table name, that may reach a client in
      // debug mode but not in release mode.
      ResError(c, errors::WrapResponse(std::make_exception_ptr(errors::New("pq: secret_table")), 500, 500, nullptr, ""));
    });
  };
  http::Settings release_settings = BaseSettings();
  release_settings.run_mode = "release";
  TestServer release(release_settings, fault);
  TestServer debug(BaseSettings(), fault);
  struct Case {
    const TestServer& server;
    // The release server is asked again after the debug one has answered, so a mode shared between
    // them would show in either direction.
    bool shows_detail;
  } cases[] = {{release, false}, {debug, true}, {release, false}};
  for (const auto& c : cases) {
    auto r = Fetch("GET", c.server.Url("/core/fault"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.find("secret_table") != std::string::npos, c.shows_detail) << r.body;
  }
}

TEST(Server, ListenFailureAndIPv6Addresses) {
  // An IPv6 host needs brackets, as its own colons would otherwise run into the port.
  EXPECT_EQ(JoinHostPort("::", 8080), "[::]:8080");
  EXPECT_EQ(JoinHostPort("127.0.0.1", 80), "127.0.0.1:80");
  Server first(ServerOptions{}, [](Context& c) { ResOK(c); });
  first.Start();
  ServerOptions taken;
  // The first server still listens on this port, so the second cannot bind it and Start has to
  // throw.
  taken.port = first.port();
  Server second(taken, [](Context& c) { ResOK(c); });
  EXPECT_THROW(second.Start(), std::runtime_error);
  ServerOptions v6;
  v6.host = "::1";
  Server ipv6(v6, [](Context& c) { ResOK(c); });
  try {
    ipv6.Start();
  } catch (const std::exception& e) {
    // A machine without IPv6 loopback skips the rest instead of failing.
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  EXPECT_EQ(ipv6.address(), "[::1]:" + std::to_string(ipv6.port()));
  EXPECT_EQ(Fetch("GET", "http://" + ipv6.address() + "/").body, R"({"status":"OK"})");
}

TEST(Server, ProfilingAndApiDocumentOnlyWhenSwitchedOn) {
  std::atomic<int> token_checks{0};
  // A filter that counts the requests passing through it and hands them on with Next().
  HandlerFunc token = [&](Context& c) {
    ++token_checks;
    c.Next();
  };
  auto routes = [](RouterGroup& g) { g.GET("/t/:table/d", [](Context& c) { ResOK(c); }); };
  {
    TestServer off(BaseSettings(), routes, {token});
    EXPECT_EQ(Fetch("GET", off.Url("/core/pprof/")).status, 404);
    EXPECT_EQ(Fetch("GET", off.Url("/core/swagger/index.html")).status, 404);
  }
  http::Settings on = BaseSettings();
  on.pprof.enable = true;
  on.swagger = true;
  TestServer t(on, routes, {token});
  // Reset so that the count covers just the two profiling requests that follow.
  token_checks = 0;
  auto index = Fetch("GET", t.Url("/core/pprof/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(Fetch("GET", t.Url("/core/pprof/status")).body.find("Threads"), std::string::npos);
  EXPECT_EQ(token_checks.load(), 0) << "profiling routes passed the filters";
  EXPECT_FALSE(index.HasHeader("x-trace-id"));
  auto doc = json::Parse(Fetch("GET", t.Url("/core/swagger/doc.json")).body);
  EXPECT_EQ(doc.at("swagger"), "2.0");
  EXPECT_EQ(doc.at("basePath"), "/core");
  // The document writes path parameters in braces, so the route's ":table" appears as "{table}".
  EXPECT_TRUE(doc.at("paths").as_object().contains("/t/{table}/d"));
}

}  // namespace
}  // namespace http
