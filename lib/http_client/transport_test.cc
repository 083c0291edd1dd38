// The two ways of sending answer alike where both serve: each runs the same cases over a
// plain loopback server (the client itself sends only other schemes over libcurl).
#include "lib/http_client/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/http_client/test_server.h"

namespace http_client {
namespace {

using http_client_test::Exchange;
using http_client_test::LoopbackServer;
using Req = http_client_test::bhttp::request<http_client_test::bhttp::string_body>;

// One transport under test. The name becomes the suffix of each test's name, so it must be unique
// and hold only letters, digits and underscores.
struct Way {
  const char* name;
  std::unique_ptr<Transport> (*make)(const Options&);
};

Request Ask(std::string method, std::string url, std::string body = "",
            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.timeout = timeout;
  return r;
}

// GoogleTest builds a new fixture for each test, so the connection count starts at zero and an
// answer held open in one test can't reach another. The transport is declared last and so is
// destroyed before the server.
class TransportTest : public ::testing::TestWithParam<Way> {
 protected:
  // "/echo" answers with what it received, "/lines" three lines cut across chunks, "/open"
  // one chunk and then nothing until the end, "/hold" nothing until the end.
  LoopbackServer server{[this](const Req& req, Exchange& out) {
    const std::string target(req.target());
    if (target == "/echo") {
      out.Answer(200, std::string(req.method_string()) + "|" + std::string(req["X-Test"]) + "|" + req.body(),
                 "X-Reply: Yes\r\nX-Reply: Twice\r\n");
    } else if (target == "/lines") {
      out.StartChunked();
      out.Chunk("a\nb");
      out.Chunk("c\n");
      out.EndChunked();
    } else if (target == "/open") {
      out.StartChunked();
      out.Chunk("first\n");
      // Blocks this connection's thread only, as each connection has its own. The server's
      // destructor releases it before joining; otherwise the join would not end.
      server.WaitForRelease();
    } else if (target == "/hold") {
      server.WaitForRelease();
    } else {
      out.Answer(404, "");
    }
  }};
  std::unique_ptr<Transport> transport = GetParam().make(Options{});
};

TEST_P(TransportTest, SendsTheRequestAndReadsTheAnswerOnOneConnection) {
  for (int i = 0; i < 3; ++i) {
    Request request = Ask("PATCH", server.Url("/echo"), std::to_string(i));
    request.headers = {{"X-Test", "v"}};
    const Response r = transport->Exchange(request, nullptr, nullptr);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "PATCH|v|" + std::to_string(i));
    // Content-Length and the two X-Reply lines: a repeated header is kept twice, and Header gives
    // the first.
    EXPECT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.Header("X-Reply"), "Yes");
  }
  // The 404 carries Content-Length 0, so its end is known and the connection can stay in use; all
  // four requests must share the one.
  EXPECT_EQ(transport->Exchange(Ask("GET", server.Url("/none")), nullptr, nullptr).status, 404);
  EXPECT_EQ(server.Connections(), 1);
}

TEST_P(TransportTest, StreamsPiecesUntilTheEndTheCallbackOrTheStop) {
  std::string all;
  const OnData keep = [&](std::string_view piece) {
    all += piece;
    return true;
  };
  EXPECT_EQ(transport->Exchange(Ask("GET", server.Url("/lines"), "", {}), &keep, nullptr).status, 200);
  // Only the joined text is compared, wherever the pieces are cut: "a\nb" and "c\n" give
  // "a\nbc\n".
  EXPECT_EQ(all, "a\nbc\n");

  // Refusing the first piece ends the exchange while the server still holds the answer open. That
  // is a normal end with the status already read, not a failure.
  const OnData first_only = [](std::string_view piece) { return piece != "first\n"; };
  EXPECT_EQ(transport->Exchange(Ask("GET", server.Url("/open"), "", {}), &first_only, nullptr).status, 200);

  StopSignal stop;
  // The callback asks for more, so only the stop signal can end this exchange.
  const OnData stop_after_first = [&](std::string_view) {
    stop.Stop();
    return true;
  };
  EXPECT_EQ(transport->Exchange(Ask("GET", server.Url("/open"), "", {}), &stop_after_first, &stop).status, 200);
}

TEST_P(TransportTest, FailuresHaveTheirKinds) {
  int closed_port;
  {
    // Leaving the block destroys this server, so nothing listens on its port any more and a
    // connect to it is refused.
    LoopbackServer closed{[](const Req&, Exchange&) {}};
    closed_port = closed.port();
  }
  // "/hold" sends no byte before its release, so the second request can only run out its 300 ms.
  const std::vector<std::pair<Request, Error::Kind>> cases = {
      {Ask("GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/?key=secret-1"), Error::Kind::kConnect},
      {Ask("GET", server.Url("/hold"), "", std::chrono::milliseconds(300)), Error::Kind::kTimeout},
  };
  for (const auto& [request, kind] : cases) {
    SCOPED_TRACE(request.url);
    try {
      transport->Exchange(request, nullptr, nullptr);
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), kind) << e.what();
      // The address is named, its query (keys, tokens) never.
      const std::string what = e.what();
      EXPECT_NE(what.find(request.url.substr(0, request.url.find('?'))), std::string::npos) << what;
      EXPECT_EQ(what.find("secret"), std::string::npos) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothWays, TransportTest,
                         ::testing::Values(Way{"plain", MakePlainTransport}, Way{"curl", MakeCurlTransport}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace http_client
