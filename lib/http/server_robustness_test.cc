// What no client should send and no handler should produce: each ends with an answer or
// a closed connection of its own, never the process, and leaves no file behind.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/context.h"
#include "lib/http/server.h"
#include "lib/http/session_exchange.h"
#include "lib/http/temp_files.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace http {
namespace {

using namespace std::chrono_literals;

// Waits for a condition that another thread brings about; the limit only stops a broken run.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The status of the first answer in `wire`, or 0 when the connection closed without one.
int StatusOf(const std::string& wire) {
  if (wire.rfind("HTTP/1.1 ", 0) != 0 || wire.size() < 12) return 0;
  return std::stoi(wire.substr(9, 3));
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

struct EchoServer {
  Server server;
  explicit EchoServer(ServerOptions o = {})
      : server(o, [](Context& c) {
          if (c.Path() == "/throws") throw std::runtime_error("outside the chain");
          if (c.Path() == "/slow") std::this_thread::sleep_for(4s);
          if (c.Path() == "/wide-header") c.Header("X-Wide", std::string(70000, 'w'));
          if (c.Path() == "/split-header") c.Header("X-Name", "a.zip\r\nSet-Cookie: stolen=1");
          if (c.Path() == "/nul-header") c.Header("X-Name", std::string("a\0b", 3));
          const int status = c.Path() == "/no-status" ? 0 : 200;
          c.Data(status, "text/plain", "ok " + std::to_string(c.request().body.size()));
        }) {
    server.Start();
  }
  ~EchoServer() { server.Stop(); }
  std::string Url(const std::string& path) const { return "http://" + server.address() + path; }
};

TEST(Robustness, OversizedFieldsAreRefusedAndTheServerGoesOn) {
  EchoServer t;
  auto request = [](const std::string& head, const std::string& tail = "\r\n") {
    return "POST /x HTTP/1.1\r\nHost: a\r\n" + head + tail;
  };
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n";
  // Over TCP a refusal may reach the client as a reset instead of its answer (kRefused:
  // any 4xx or a close); the exact 431 is checked over the socketpair below.
  constexpr int kRefused = -1;
  struct Case {
    std::string name, wire;
    int want;
  } cases[] = {
      {"value at the field bound", request("X-Big: " + std::string(65533, 'v') + "\r\n"), 200},
      {"value one past the bound", request("X-Big: " + std::string(65534, 'v') + "\r\n"), kRefused},
      {"value of 1,000,000 bytes", request("X-Big: " + std::string(1000000, 'v') + "\r\n"), kRefused},
      {"name of 65,534 bytes", request(std::string(65534, 'n') + ": v\r\n"), kRefused},
      {"trailer of 70,000 bytes", request(chunked, "X-Trailer: " + std::string(70000, 't') + "\r\n\r\n"), kRefused},
      {"trailer name of 65,534 bytes", request(chunked, std::string(65534, 'n') + ": v\r\n\r\n"), kRefused},
      {"header block over the limit", request("X-A: " + std::string(60000, 'a') + "\r\n" +
                                              "X-B: " + std::string(60000, 'b') + "\r\n", "") +
                                          "X-C: " + std::string(1 << 20, 'c') + "\r\n\r\n",
       kRefused},
      {"no request line", "\r\n\r\n\x01\x02 HTTP/9\r\n\r\n", kRefused},
  };
  for (const auto& k : cases) {
    int fd = DialLoopback(t.server.port());
    ASSERT_GE(fd, 0);
    std::string answer = ExchangeBytes(fd, k.wire, 30s);
    ::close(fd);
    int status = StatusOf(answer);
    if (k.want == kRefused) {
      EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << k.name << ": " << answer.substr(0, 80);
    } else {
      EXPECT_EQ(status, k.want) << k.name << ": " << answer.substr(0, 80);
    }
    auto after = http_test::Fetch("GET", t.Url("/after"), http_test::Options{.timeout_ms = 30000});
    EXPECT_EQ(after.status, 200) << "after " << k.name << ": " << after.error;
  }
}

TEST(Robustness, AnswersTheWireCannotCarryBecome500) {
  EchoServer t;
  for (const char* path : {"/wide-header", "/no-status", "/throws", "/split-header", "/nul-header"}) {
    auto r = http_test::Fetch("GET", t.Url(path), http_test::Options{.timeout_ms = 30000});
    EXPECT_EQ(r.status, 500) << path << " " << r.error;
    EXPECT_EQ(r.body, "500 Internal Server Error") << path;
    EXPECT_FALSE(r.HasHeader("set-cookie")) << path;
  }
  EXPECT_EQ(http_test::Fetch("GET", t.Url("/"), http_test::Options{.timeout_ms = 30000}).body, "ok 0");
}

TEST(Robustness, SessionCodeServesBytesWithoutAListener) {
  ServerOptions o;
  o.listen = false;
  EchoServer t(o);
  struct Case {
    std::string name, wire;
    std::vector<int> statuses;  // the answers in order; none: closed without one
  } cases[] = {
      {"one request", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", {200}},
      {"two on one connection", "GET / HTTP/1.1\r\n\r\nPOST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", {200, 200}},
      {"a malformed target", "GET /%zz HTTP/1.1\r\n\r\n", {400}},
      {"a query as browsers send it", "GET /?query=[{\"a\":1}] HTTP/1.1\r\n\r\n", {200}},
      {"a field over the bound", "GET / HTTP/1.1\r\nX-Big: " + std::string(65534, 'v') + "\r\n\r\n", {431}},
      {"a trailer over the bound",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " + std::string(70000, 't') + "\r\n\r\n",
       {431}},
      {"waits for 100-continue", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nz", {100, 200}},
      // HTTP/1.0 knows no interim answer.
      {"HTTP/1.0 asking to continue", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nz", {200}},
      {"a header cut off", "GET / HTTP/1.1\r\nHost", {}},
      {"a body cut off", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab", {}},
      {"binary noise", std::string("\x00\xff\r\n\r\n", 6), {400}},
      {"nothing", "", {}},
  };
  for (const auto& k : cases) {
    std::string answer = ExchangeWithSession(t.server, k.wire, 30s);
    std::vector<int> statuses;
    // Every answer is HTTP/1.1, whatever the request's version.
    for (size_t pos = answer.find("HTTP/1."); pos != std::string::npos; pos = answer.find("HTTP/1.", pos + 1)) {
      EXPECT_EQ(answer.substr(pos, 9), "HTTP/1.1 ") << k.name;
      statuses.push_back(std::stoi(answer.substr(pos + 9, 3)));
    }
    EXPECT_EQ(statuses, k.statuses) << k.name << ": " << answer;
  }
}

struct Arrived {
  std::string bytes;
  bool closed = false;
};

// Reads from a connected socket, leaving its sending side open, until `enough` holds for
// what arrived, the peer closes or `limit` passes.
Arrived ReadUntil(int fd, const std::function<bool(const std::string&)>& enough, std::chrono::seconds limit = 60s) {
  Arrived a;
  const auto end = std::chrono::steady_clock::now() + limit;
  timeval tv{.tv_sec = 0, .tv_usec = 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  while (!enough(a.bytes) && std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      a.closed = true;
      break;
    }
    if (n > 0) a.bytes.append(buf, static_cast<size_t>(n));
  }
  return a;
}

// The idle limit is the client's: a connection that waits on its client (for a request,
// the rest of a header or body) is closed at the limit, while one whose client keeps
// sending within it, or whose handler takes longer than it, is kept.
TEST(Robustness, IdleLimitEndsOnlyConnectionsThatWaitOnTheirClient) {
  ServerOptions o;
  o.idle_timeout = 3s;
  EchoServer t(o);
  const auto never = [](const std::string&) { return false; };
  const struct {
    const char* what;
    std::string sent;
    int status;  // of the one answer before the close; 0: none
  } waiting[] = {
      {"nothing sent", "", 0},
      {"half a header", "GET / HTTP/1.1\r\nHost", 0},
      {"a body that stops", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab", 0},
      {"nothing after an answer", "GET / HTTP/1.1\r\n\r\n", 200},
  };
  std::vector<int> fds;
  for (const auto& w : waiting) {
    fds.push_back(DialLoopback(t.server.port()));
    SendAll(fds.back(), w.sent);
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    const Arrived a = ReadUntil(fds[i], never);
    EXPECT_TRUE(a.closed) << waiting[i].what;
    EXPECT_EQ(StatusOf(a.bytes), waiting[i].status) << waiting[i].what << ": " << a.bytes;
    ::close(fds[i]);
  }

  const int fd = DialLoopback(t.server.port());
  const auto answered = [](const std::string& bytes) { return bytes.find("\r\n\r\nok 0") != std::string::npos; };
  const auto exchange = [&](const std::string& path) {
    SendAll(fd, "GET " + path + " HTTP/1.1\r\n\r\n");
    return ReadUntil(fd, answered);
  };
  // Twelve requests 300 ms apart: together longer than the limit, each gap a tenth of it
  // (a loaded machine's late wake-ups stay far inside it).
  for (int i = 0; i < 12; ++i) {
    const Arrived a = exchange("/");
    ASSERT_EQ(StatusOf(a.bytes), 200) << "request " << i << (a.closed ? " found the connection closed" : "");
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(StatusOf(exchange("/slow").bytes), 200) << "a handler longer than the limit lost its connection";
  EXPECT_EQ(StatusOf(exchange("/").bytes), 200) << "the connection was closed after a slow handler";
  ::close(fd);
}

// Points the temporary folder at an empty folder of the test's own for its lifetime.
class PrivateTempDir {
 public:
  PrivateTempDir() : dir_(testing_support::MakeTempDir("core-tmp-")) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~PrivateTempDir() {
    if (saved_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved_.c_str(), 1);
    }
    std::filesystem::remove_all(dir_);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
  std::string saved_;
};

TEST(Robustness, CutOffUploadsLeaveNoTemporaryFile) {
  PrivateTempDir tmp;
  EchoServer t;
  const size_t total = size_t{60} << 20;
  const std::string head = "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                           "Content-Length: " + std::to_string(total) + "\r\n\r\n--B\r\n"
                           "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n";
  const std::string part(size_t{40} << 20, 'x');  // past the memory limit, short of the whole
  auto start_upload = [&] {
    int fd = DialLoopback(t.server.port());
    SendAll(fd, head);
    SendAll(fd, part);
    return fd;
  };
  auto spilled = [&] { return !tmp.Names().empty(); };

  int gone = start_upload();
  ASSERT_TRUE(WaitFor(spilled)) << "the body never reached its temporary file";
  ::close(gone);  // the client goes away in the middle
  EXPECT_TRUE(WaitFor([&] { return tmp.Names().empty(); })) << testing::PrintToString(tmp.Names());
  EXPECT_EQ(http_test::Fetch("GET", t.Url("/"), http_test::Options{.timeout_ms = 30000}).body, "ok 0");

  int pending = start_upload();
  ASSERT_TRUE(WaitFor(spilled));
  t.server.Stop();  // with the upload still arriving
  EXPECT_EQ(tmp.Names(), std::vector<std::string>{});
  ::close(pending);
}

// Bodies arrive before any token check: a caller without a token gets the small limit,
// and the bodies in temporary files at once stay under the spool's bound, both enforced
// while reading (announced lengths at once, chunked ones as they grow), no file left.
TEST(Robustness, BodiesAreBoundedByCallerAndBySpoolWhileRead) {
  PrivateTempDir tmp;
  ServerOptions o;
  o.body_memory_limit = 1024;  // larger bodies go to a temporary file
  o.spool_limit = 3000;
  o.body_limit_of = [](const Request& head) -> uint64_t {
    return head.Header("Authorization").empty() ? 1500 : uint64_t{1} << 20;
  };
  EchoServer t(o);
  const struct {
    const char* what;
    size_t size;
    bool token, chunked;
    int status;
  } cases[] = {
      {"small without a token", 1000, false, false, 200},
      {"past the small limit", 2000, false, false, 413},
      {"past the small limit, chunked", 2000, false, true, 413},
      {"with a token", 2000, true, false, 200},
      {"past the spool's bound", 4000, true, false, 413},
      {"past the spool's bound, chunked", 4000, true, true, 413},
      {"what earlier bodies took is free again", 2900, true, false, 200},
  };
  for (const auto& c : cases) {
    http_test::Options request;
    if (c.token) request.headers.push_back("Authorization: Bearer t");
    if (c.chunked) request.headers.push_back("Transfer-Encoding: chunked");
    request.body = std::string(c.size, 'a');
    request.has_body = true;
    const http_test::Reply r = http_test::Fetch("POST", t.Url("/x"), request);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "ok " + std::to_string(c.size)) << c.what;
    }
  }
  EXPECT_TRUE(WaitFor([&] { return tmp.Names().empty(); })) << testing::PrintToString(tmp.Names());
}

TEST(TempFiles, FilesOfEndedProcessesGoAtTheNextStart) {
  PrivateTempDir tmp;
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string mine = "core-body-" + std::to_string(::getpid()) + "-abcdef";
  const std::string running = "core-upload-" + std::to_string(::getppid()) + "-abcdef";
  const std::string stale_body = "core-body-" + std::to_string(ended) + "-abcdef";
  const std::string stale_upload = "core-upload-" + std::to_string(ended) + "-123456";
  for (const auto& name : {mine, running, stale_body, stale_upload, std::string("core-body-notapid"),
                           std::string("other-" + std::to_string(ended) + "-x")}) {
    std::ofstream(tmp.path() + "/" + name) << "x";
  }
  {
    ServerOptions o;
    o.listen = false;
    EchoServer t(o);
  }
  std::vector<std::string> names = tmp.Names();
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = {"core-body-notapid", mine, running, "other-" + std::to_string(ended) + "-x"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);

  // A file made through the registry goes with the last server's stop even when no body
  // ever released it (a handler that overstayed the stop).
  TempFile held = CreateTempFile("body");
  ::close(held.fd);
  {
    ServerOptions o;
    o.listen = false;
    EchoServer t(o);
  }
  EXPECT_FALSE(std::filesystem::exists(held.path));
}

}  // namespace
}  // namespace http
