// Plain "http://" requests: the framings of an answer, what is sent, the pooled
// connections a peer drops, and the ends of a stream.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/http_client/client.h"
#include "lib/http_client/test_server.h"

namespace http_client {
namespace {

using http_client_test::Exchange;
using http_client_test::LoopbackServer;
using Req = http_client_test::bhttp::request<http_client_test::bhttp::string_body>;

// The default limit makes a hung exchange fail its test instead of blocking it; a zero `timeout`
// means no limit at all.
Request Plain(std::string method, std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = timeout;
  return r;
}

// One row of the table below: the raw answer the server writes, and what the client must make of
// it.
struct Framing {
  const char* name;
  std::string method;
  std::string answer;  // the raw bytes of the answer
  bool close_after;    // the peer ends the connection after the answer
  long status;
  std::string body;
  int connections_for_two;  // connections the server sees for two requests
};

// Each row sends the same request twice. The connection count then tells whether the first answer
// left its connection in the pool: 1 when the second request reused it, 2 when it had to dial.
TEST(PlainHttpTest, ReadsEachFramingOfAnAnswerAndKeepsTheConnectionsThatMayStay) {
  // 1048576 bytes come in over many reads, so the body is right only if its pieces are joined in
  // order.
  const std::string large(1 << 20, 'x');
  // The chunked row carries an extension (";x=y") that must not leak into the body: chunks of 3
  // and 2 bytes make "hello". With neither a length nor chunks, only the close ends the body, so
  // that connection cannot be kept.
  const std::vector<Framing> cases = {
      {"content length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello", 1},
      {"chunked", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
       false, 200, "hello", 1},
      {"to the close", "GET", "HTTP/1.1 200 OK\r\n\r\nhello", true, 200, "hello", 2},
      {"connection close", "GET", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", true, 200,
       "ok", 2},
      {"HTTP/1.0", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok", 2},
      {"interim answer first", "POST",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false, 201, "ok", 1},
      {"HEAD has no body", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false, 200, "", 1},
      {"no content", "DELETE", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "", 1},
      {"large body", "GET", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large,
       false, 200, large, 1},
      // Kept by the client, dropped by the peer: the second request goes again on a new one.
      {"a pooled connection the peer closed", "PUT", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok",
       2},
  };
  for (const Framing& c : cases) {
    SCOPED_TRACE(c.name);
    // A server and a client of its own for each row, so that neither the count nor the pool
    // carries over from the row before.
    LoopbackServer server{[&](const Req&, Exchange& out) {
      out.Write(c.answer);
      if (c.close_after) out.Close();
    }};
    Client client;
    for (int i = 0; i < 2; ++i) {
      const Response r = client.Do(Plain(c.method, server.Url("/")));
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body.size(), c.body.size());
      // Compared as a bool, so that a mismatch in the large row does not print a megabyte.
      EXPECT_TRUE(r.body == c.body);
    }
    EXPECT_EQ(server.Connections(), c.connections_for_two);
  }
}

// The parser clears the headers at each status line, which drops X-Interim. The rest are appended
// one by one, so the repeated x-b keeps both values and its places around x-a.
TEST(PlainHttpTest, KeepsOnlyTheFinalAnswersHeadersLowerCasedInOrder) {
  LoopbackServer server{[](const Req&, Exchange& out) {
    out.Write(
        "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
        "HTTP/1.1 200 OK\r\nX-B: 2\r\nx-a: 1\r\nX-B: 3\r\nContent-Length: 0\r\n\r\n");
  }};
  Client client;
  const Response r = client.Do(Plain("GET", server.Url("/")));
  EXPECT_EQ(r.headers, (Headers{{"x-b", "2"}, {"x-a", "1"}, {"x-b", "3"}, {"content-length", "0"}}));
}

TEST(PlainHttpTest, SendsTheRequestAsGiven) {
  // Answers with the request's target and header lines as the server read them.
  LoopbackServer server{[](const Req& req, Exchange& out) {
    std::string seen = std::string(req.method_string()) + " " + std::string(req.target()) + "\n";
    for (const auto& field : req) seen += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
    seen += "body: " + req.body();
    out.Answer(200, seen);
  }};
  // The port is part of the authority, and the Host header repeats the authority as written, so
  // the expected texts need it too.
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* name;
    Request request;
    std::string seen;
  };
  // Takes the request by value and returns the changed copy, which lets a row be built inside the
  // initializer list.
  const auto with = [](Request r, auto change) {
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"no path", Plain("GET", "http://" + authority), "GET /\nHost: " + authority + "\nbody: "},
      {"query, no path, fragment dropped", Plain("GET", "HTTP://" + authority + "?a=1#top"),
       "GET /?a=1\nHost: " + authority + "\nbody: "},
      {"headers as given, an empty value kept",
       with(Plain("POST", "http://" + authority + "/p/q?r=s"),
            [](Request& r) {
              r.headers = {{"X-One", "1"}, {"x-empty", ""}, {"X-Two", "2"}};
              r.body = "{}";
            }),
       "POST /p/q?r=s\nHost: " + authority + "\nX-One: 1\nx-empty: \nX-Two: 2\nContent-Length: 2\nbody: {}"},
      {"an empty body sent when asked",
       with(Plain("GET", "http://" + authority + "/"), [](Request& r) { r.send_body = true; }),
       "GET /\nHost: " + authority + "\nContent-Length: 0\nbody: "},
      {"the caller's host",
       with(Plain("GET", "http://" + authority + "/"),
            [](Request& r) {
              // Exactly one Host line may come out: the caller's, without the URL's authority
              // beside it.
              r.headers = {{"Host", "svc"}};
            }),
       "GET /\nHost: svc\nbody: "},
      {"a host name resolved", Plain("GET", "http://localhost:" + std::to_string(server.port()) + "/n"),
       "GET /n\nHost: localhost:" + std::to_string(server.port()) + "\nbody: "},
  };
  Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Caught per row: an exception that got out would end the test and leave the later rows
    // unchecked.
    try {
      EXPECT_EQ(client.Do(c.request).body, c.seen);
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// Each of these is refused while the URL is parsed or the head is built, both of which come before
// a connection is taken from the pool or dialled. That is why the server must have seen no
// connection at the end.
TEST(PlainHttpTest, ARequestThatCannotBeSentFailsBeforeAnyByteGoes) {
  LoopbackServer server{[](const Req&, Exchange& out) { out.Answer(200, "sent"); }};
  const auto with_header = [&](std::string name, std::string value) {
    Request r = Plain("GET", server.Url("/"));
    r.headers = {{std::move(name), std::move(value)}};
    return r;
  };
  // 65536 is one past the highest port. The line breaks would each add a header line of their own,
  // and the space would split the path in the request line.
  const std::vector<std::pair<const char*, Request>> cases = {
      {"a port that is no number", Plain("GET", "http://127.0.0.1:80x/")},
      {"a port out of range", Plain("GET", "http://127.0.0.1:65536/")},
      {"no host", Plain("GET", "http:///path")},
      {"an unclosed address", Plain("GET", "http://[::1/")},
      {"a line break in a value", with_header("X-A", "1\r\nX-Injected: 2")},
      {"a line break in a name", with_header("X-A\r\nX-Injected", "2")},
      {"a space in the path", Plain("GET", server.Url("/a b"))},
  };
  Client client;
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    try {
      client.Do(request);
      ADD_FAILURE() << "sent";
    } catch (const Error& e) {
      // The kind matters: kConnect would mean that a dial had been tried.
      EXPECT_EQ(e.kind(), Error::Kind::kOther) << e.what();
    }
  }
  EXPECT_EQ(server.Connections(), 0);
}

// A peer that drops every connection without an answer: one retry on a new connection
// after the pooled one, then the failure.
TEST(PlainHttpTest, RetriesAPooledConnectionOnceThenFails) {
  // "/drop" closes without a byte of answer. On a pooled connection that counts as stale and is
  // tried again; on a new one it is a failure.
  LoopbackServer server{[](const Req& req, Exchange& out) {
    if (req.target() == "/drop") return out.Close();
    out.Answer(200, "ok");
  }};
  Client client;
  // Fills the pool with the connection that "/drop" will find closed on it; an ASSERT, as the rest
  // means nothing without it.
  ASSERT_EQ(client.Do(Plain("GET", server.Url("/ok"))).body, "ok");
  try {
    client.Do(Plain("POST", server.Url("/drop")));
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kOther) << e.what();
  }
  // The pooled connection and the one retry. A 3 would mean that the retry was itself retried.
  EXPECT_EQ(server.Connections(), 2);
  // The next request opens a connection of its own.
  EXPECT_EQ(client.Do(Plain("GET", server.Url("/ok"))).body, "ok");
}

TEST(PlainHttpTest, AFailedStreamLeavesNoBrokenConnectionInThePool) {
  LoopbackServer server{[](const Req& req, Exchange& out) {
    if (req.target() == "/cut") {
      // Promises 10 bytes and sends 4, so the close comes in the middle of the body.
      out.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
      return out.Close();
    }
    out.Answer(200, "ok");
  }};
  Client client;
  std::string got;
  try {
    // The piece is handed over as it is parsed, before the client can know that the body is cut;
    // the failure follows only at the close.
    client.Stream(Plain("GET", server.Url("/cut")), [&](std::string_view piece) {
      got += piece;
      return true;
    });
    FAIL() << "a cut body read as whole";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kOther) << e.what();
  }
  EXPECT_EQ(got, "half");
  // The throw leaves the exchange before the connection is given back, so this request cannot meet
  // the broken one.
  EXPECT_EQ(client.Do(Plain("GET", server.Url("/ok"))).body, "ok");
}

// A server that holds its answer open after a first piece, or before any.
class PlainStreamTest : public ::testing::Test {
 protected:
  // The handler uses `server` from within its own initializer; that works because it runs only
  // when a request comes in, not during construction. Paths other than "/open" get no byte before
  // the wait.
  PlainStreamTest()
      : server([this](const Req& req, Exchange& out) {
          received = true;
          if (req.target() == "/open") {
            out.StartChunked();
            out.Chunk("first\n");
          }
          server.WaitForRelease();
        }) {}

  // Declared before `server`, so it is set up before a handler can write to it and is destroyed
  // after the server.
  std::atomic<bool> received{false};
  LoopbackServer server;
  Client client;
};

// The stop is noticed between two wait slices, 200 ms at most. The socket is then closed and the
// Response returned as it stands, with no status read.
TEST_F(PlainStreamTest, AStopBeforeTheAnswerEndsWithoutFailure) {
  StopSignal stop;
  // Waits until the server has the request, so that the stop falls in the wait for the answer and
  // not in the connecting.
  std::thread stopper([&] {
    while (!received) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.Stop();
  });
  int pieces = 0;
  // `{}` is a zero timeout, hence no deadline: only the stop signal can end this call.
  const Response r = client.Stream(
      Plain("GET", server.Url("/silent"), {}),
      [&](std::string_view) {
        ++pieces;
        return true;
      },
      &stop);
  // Joined before `stop` and `received` go away; destroying a thread still joinable would end the
  // process.
  stopper.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pieces, 0);
}

// The deadline is one point in time, fixed when the exchange starts. The first piece does not push
// it back, so a stream that began well still ends after 3 seconds.
TEST_F(PlainStreamTest, TheTimeLimitCoversTheWholeStream) {
  std::vector<std::string> pieces;
  try {
    client.Stream(Plain("GET", server.Url("/open"), std::chrono::seconds(3)), [&](std::string_view piece) {
      pieces.emplace_back(piece);
      return true;
    });
    FAIL() << "no time-out";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kTimeout) << e.what();
  }
  // What was delivered before the time-out stays with the caller.
  EXPECT_EQ(pieces, std::vector<std::string>{"first\n"});
}

// A listener whose accept queue is full: the kernel drops further connection attempts
// unanswered, so a connect never completes.
TEST(PlainHttpFailures, AConnectionNotAnsweredInTimeIsATimeout) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at 0, so the kernel picks a free one; getsockname reads it back for the
  // fillers and the URL.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, as a blocking connect would itself hang once the queue is full. The results
    // are not looked at: some of these attempts are expected to stay unfinished.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(s);
  }

  Options options;
  // Far below the request's own 30 seconds. The earlier of the two limits holds while connecting,
  // so this is the one that runs out.
  options.connect_timeout = std::chrono::milliseconds(300);
  Client client(options);
  try {
    client.Do(Plain("GET", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"));
    ADD_FAILURE() << "connected";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kTimeout) << e.what();
    // A wait for the answer would time out with the same kind; only the text shows that the
    // connect was the step that ended.
    EXPECT_NE(std::string(e.what()).find("connecting"), std::string::npos) << e.what();
  }
  // Closed only now, since the fillers must hold their places in the queue while the client tries.
  for (int s : fillers) close(s);
  close(listener);
}

}  // namespace
}  // namespace http_client
