/*
 * Runs the client against a loopback server in the same process, whose routes echo, stall, or send
 * a body in pieces, and checks what comes back. The fixture gives each test its own server and
 * client, so connection counts start from nothing. The tests cover whole answers, connection
 * reuse, failures by kind, and the ways a stream can end: by itself, by its callback, by a signal
 * from another thread or by an exception. The line splitter is tested through a stream and also
 * alone.
 */
#include "lib/http_client/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/http_client/test_server.h"

namespace http_client {
namespace {

using http_client_test::Exchange;
using http_client_test::LoopbackServer;
using Req = http_client_test::bhttp::request<http_client_test::bhttp::string_body>;

// Answers "/echo" with what it received, "/status/N" with status N, "/hold" never (until
// released), "/lines" with three lines in pieces that cut them, "/open" with one line and
// then holds the stream open.
void Route(LoopbackServer& server, const Req& req, Exchange& out) {
  const std::string target(req.target());
  if (target == "/echo") {
    // The echo joins method, X-Test and body with bars; without that header the middle is empty,
    // as in "POST||3".
    std::string seen = std::string(req.method_string()) + "|" + std::string(req["X-Test"]) + "|" + req.body();
    out.Answer(200, seen, "X-Reply: Yes\r\nX-Reply: Twice\r\n");
  } else if (target == "/host") {
    out.Answer(200, std::string(req["Host"]));
  } else if (target.rfind("/status/", 0) == 0) {
    // The prefix "/status/" is 8 characters long, so "/status/204" leaves "204".
    out.Answer(std::stoi(target.substr(8)), "status body");
  } else if (target == "/hold") {
    server.WaitForRelease();
    out.Answer(200, "late");
  } else if (target == "/lines") {
    out.StartChunked();
    // The second line is cut inside its JSON and ends in "\r\n", so a reader must both join pieces
    // and drop the "\r".
    out.Chunk("{\"n\":1}\n{\"n\"");
    out.Chunk(":2}\r\n");
    out.Chunk("{\"n\":3}\n");
    out.EndChunked();
  } else if (target == "/open") {
    out.StartChunked();
    out.Chunk("first\n");
    // The chunked body has no end yet, so a client that leaves earlier does so by its own choice.
    server.WaitForRelease();
  } else {
    out.Answer(404, "");
  }
}

// Stream tests pass {} as the timeout, which is zero milliseconds and so means no limit; the
// default here is 30 seconds.
Request Make(std::string method, std::string url, std::string body = "",
             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.timeout = timeout;
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the client goes before the server it talks to. The
  // handler uses the server only when a request arrives, after construction.
  LoopbackServer server{[this](const Req& req, Exchange& out) { Route(server, req, out); }};
  Client client;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  const Response r = [&] {
    Request req = Make("POST", server.Url("/echo"), "{\"a\":1}");
    req.headers = {{"X-Test", "v1"}};
    return client.Do(req);
  }();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST|v1|{\"a\":1}");
  EXPECT_EQ(r.Header("x-reply"), "Yes");
  EXPECT_EQ(r.Header("X-REPLY"), "Yes");
  int replies = 0;
  // Adds one for each match. Both copies of a repeated header must stay in the list, though
  // Header() gives only the first; the comparison also relies on names being stored in lower case.
  for (const auto& [name, value] : r.headers) replies += name == "x-reply";
  EXPECT_EQ(replies, 2);
  EXPECT_EQ(r.Header("absent"), "");
}

TEST_F(HttpClientTest, AnyStatusIsAnAnswerNotAFailure) {
  for (int status : {204, 400, 404, 409, 500}) {
    SCOPED_TRACE(status);
    Response r = client.Do(Make("GET", server.Url("/status/" + std::to_string(status))));
    EXPECT_EQ(r.status, status);
    // HTTP allows no body with a 204, so the text passed by the route must not show up there.
    EXPECT_EQ(r.body, status == 204 ? "" : "status body");
  }
}

// A caller that checked an address has the request sent there, the URL's host named as
// it was: over the plain transport and over libcurl (a URL with credentials).
TEST_F(HttpClientTest, AGivenAddressIsConnectedToWithoutALookup) {
  const std::string port = std::to_string(server.port());
  for (const std::string prefix : {"http://", "http://u:p@"}) {
    SCOPED_TRACE(prefix);
    // The .invalid domain is reserved and never resolves, so this request can succeed only by way
    // of connect_address.
    Request req = Make("GET", prefix + "pinned.invalid:" + port + "/host");
    req.connect_address = "127.0.0.1";
    const Response r = client.Do(req);
    EXPECT_EQ(r.status, 200);
    // The Host header must carry the URL's name and port, not the address connected to.
    EXPECT_EQ(r.body, "pinned.invalid:" + port);
  }
  EXPECT_THROW(client.Do(Make("GET", "http://pinned.invalid:" + port + "/host")), Error) << "looked up, not found";
}

TEST_F(HttpClientTest, ReusesTheConnectionAcrossRequests) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(client.Do(Make("POST", server.Url("/echo"), std::to_string(i))).body,
              "POST||" + std::to_string(i));
  }
  // The requests run one after another, so each has given its connection back before the next asks
  // for one.
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(HttpClientTest, ManyThreadsShareOneClient) {
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every body is unique, such as "3-17" for thread 3 and round 17, so an answer handed to
        // the wrong thread is counted as wrong.
        const std::string body = std::to_string(t) + "-" + std::to_string(i);
        if (client.Do(Make("PUT", server.Url("/echo"), body)).body != "PUT||" + body) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Each thread holds at most one connection at a time, and idle ones are reused.
  EXPECT_LE(server.Connections(), kThreads);
}

TEST_F(HttpClientTest, ATimeLimitEndsAnUnansweredRequest) {
  try {
    // Nothing in this test releases the route, so only the 300 ms limit can end the call.
    client.Do(Make("GET", server.Url("/hold"), "", std::chrono::milliseconds(300)));
    FAIL() << "no time-out";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kTimeout) << e.what();
  }
}

TEST(HttpClientFailures, ARefusedConnectionIsAConnectError) {
  int port;
  {
    // The server lives only for this block, which leaves a port number that was just valid but has
    // no listener any more.
    LoopbackServer closed{[](const Req&, Exchange&) {}};
    port = closed.port();
  }
  Client client;
  try {
    client.Do(Make("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
    FAIL() << "connected to a closed port";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kConnect) << e.what();
    EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos);
  }
}

TEST_F(HttpClientTest, StreamHandsOverLinesCutAcrossPieces) {
  std::vector<std::string> lines;
  LineSplitter split([&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  // The splitter's answer is passed on as the stream's, so a line callback that returns false
  // would end the transfer too.
  const Response r = client.Stream(Make("POST", server.Url("/lines"), "", {}),
                                   [&](std::string_view piece) { return split.Feed(piece); });
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
  // The last line ended in "\n", so nothing may be left over.
  EXPECT_EQ(split.Rest(), "");
}

TEST_F(HttpClientTest, StreamEndsWhenTheCallbackSaysSo) {
  int pieces = 0;
  // There is no time limit and the route keeps the body open: the call returns because the
  // callback answers false, and that must not throw.
  const Response r = client.Stream(Make("GET", server.Url("/open"), "", {}), [&](std::string_view piece) {
    ++pieces;
    EXPECT_EQ(piece, "first\n");
    return false;
  });
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(pieces, 1);
}

TEST_F(HttpClientTest, StreamEndsOnAStopFromAnotherThread) {
  StopSignal stop;
  std::atomic<bool> got_first{false};
  // Waits for the first piece, so that the stop reaches a stream already under way and not one
  // still connecting.
  std::thread stopper([&] {
    while (!got_first) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.Stop();
  });
  const Response r = client.Stream(
      Make("GET", server.Url("/open"), "", {}),
      [&](std::string_view) {
        got_first = true;
        // The callback always asks for more, which leaves the signal as the only thing that ends
        // this stream.
        return true;
      },
      &stop);
  stopper.join();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(got_first);
}

TEST_F(HttpClientTest, AThrowingCallbackReachesTheCaller) {
  // The callback's own exception type must arrive, not an Error wrapped around it.
  EXPECT_THROW(client.Stream(Make("GET", server.Url("/lines"), "", {}),
                             [](std::string_view) -> bool { throw std::invalid_argument("bad piece"); }),
               std::invalid_argument);
  // The handle is still fit for the next request.
  EXPECT_EQ(client.Do(Make("GET", server.Url("/status/204"))).status, 204);
}

TEST(LineSplitterTest, KeepsAnUnfinishedLineAndStopsWhenAsked) {
  std::vector<std::string> lines;
  LineSplitter split([&](std::string_view line) {
    lines.emplace_back(line);
    return line != "stop";
  });
  // Hands over "a" without its "\r" and holds back "b".
  EXPECT_TRUE(split.Feed("a\r\nb"));
  // The "c" completes "bc", and the second line end gives an empty line, which is handed over as
  // well.
  EXPECT_TRUE(split.Feed("c\n\n"));
  // The callback refuses "stop", so Feed returns at once and "never" is not handed over although
  // its line is complete.
  EXPECT_FALSE(split.Feed("stop\nnever\n"));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "bc", "", "stop"}));
  // After such an early end Rest() can hold whole lines, line ends included, not just an
  // unfinished one.
  EXPECT_EQ(split.Rest(), "never\n");
}

}  // namespace
}  // namespace http_client
