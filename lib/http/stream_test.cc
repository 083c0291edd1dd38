#include "lib/http/stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "lib/http/app.h"
#include "lib/http/context.h"
#include "lib/http/engine.h"
#include "lib/http/factory.h"
#include "lib/http/settings.h"
#include "lib/http/test_routes.h"
#include "lib/http/test_server.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace http {
namespace {

using http_test::Fetch;
using namespace std::chrono_literals;

std::unique_ptr<http_test::EngineServer> Serve(std::function<void(RouterGroup&)> routes, ServerOptions o = {}) {
  http::Settings s;
  s.server_name = "core";
  s.run_mode = "debug";
  return std::make_unique<http_test::EngineServer>(
      BuildEngine(s, Http{std::make_shared<http_test::FuncRouter>(std::move(routes)), {}}, nullptr), o);
}

// What the answer's hook reported, awaited by the test.
class Outcome {
 public:
  StreamBody::Finished Hook() {
    return [this](bool complete) {
      calls_.fetch_add(1);
      promise_.set_value(complete);
    };
  }
  // The hook's argument; fails the test when it did not run within a wide limit.
  bool Wait() {
    if (future_.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the answer's hook did not run";
      return false;
    }
    return future_.get();
  }
  int calls() const { return calls_.load(); }

 private:
  std::promise<bool> promise_;
  std::future<bool> future_ = promise_.get_future();
  std::atomic<int> calls_{0};
};

// Piece i of a produced body: sizes from 1 byte to past a chunk, bytes that tell the
// pieces apart.
std::string Piece(int i) { return std::string(static_cast<size_t>(1 + (i * 7919) % 150000), static_cast<char>('a' + i % 26)); }

std::string Pieces(int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += Piece(i);
  return all;
}

int ConnectTo(int port, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request = "GET /core/endless HTTP/1.1\r\nHost: test\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  return fd;
}

TEST(StreamAnswer, SendsTheWholeBodyAsItIsProducedAndKeepsTheConnection) {
  const std::string dir = testing_support::MakeTempDir("core-stream-");
  const std::string file_body = Pieces(60);
  std::ofstream(dir + "/staged.bin", std::ios::binary) << file_body;
  struct Case {
    const char* name;
    std::string expected;
    std::function<void(Context&, StreamBody::Finished)> answer;
    const char* framing_header;  // the header that frames the body
  };
  const Case cases[] = {
      {"pieces", Pieces(120),
       [](Context& c, StreamBody::Finished hook) {
         AnswerStream(c, "application/octet-stream", [](StreamOut& out) {
           for (int i = 0; i < 120; ++i) out.Write(Piece(i));
         }, std::move(hook));
       },
       "transfer-encoding"},
      {"empty", "",
       [](Context& c, StreamBody::Finished hook) {
         AnswerStream(c, "application/octet-stream", [](StreamOut&) {}, std::move(hook));
       },
       "transfer-encoding"},
      {"known length", Pieces(30),
       [](Context& c, StreamBody::Finished hook) {
         AnswerStream(c, "application/octet-stream", [](StreamOut& out) {
           for (int i = 0; i < 30; ++i) out.Write(Piece(i));
         }, std::move(hook), Pieces(30).size());
       },
       "content-length"},
      {"file", file_body,
       [dir](Context& c, StreamBody::Finished hook) {
         AnswerFile(c, "application/octet-stream", dir + "/staged.bin", std::move(hook));
       },
       "content-length"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto outcome = std::make_shared<Outcome>();
    auto server = Serve([&](RouterGroup& g) {
      g.GET("/download", [&](Context& c) { k.answer(c, outcome->Hook()); });
      g.GET("/ok", [](Context& c) { c.Data(200, "text/plain", "ok"); });
    });
    CURL* h = curl_easy_init();
    const http_test::Reply r = Fetch("GET", server->Url("/core/download"), {}, h);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.HasHeader(k.framing_header));
    EXPECT_EQ(r.body.size(), k.expected.size());
    EXPECT_TRUE(r.body == k.expected);
    EXPECT_TRUE(outcome->Wait());
    EXPECT_EQ(Fetch("GET", server->Url("/core/ok"), {}, h).body, "ok");
    long connects = -1;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(connects, 0) << "the connection was not kept after a whole answer";
    curl_easy_cleanup(h);
    EXPECT_EQ(outcome->calls(), 1);
  }
}

TEST(StreamAnswer, HeadSendsTheHeaderWithoutRunningTheProducer) {
  auto outcome = std::make_shared<Outcome>();
  std::atomic<bool> produced{false};
  auto server = Serve([&](RouterGroup& g) {
    g.HEAD("/download", [&](Context& c) {
      AnswerStream(c, "application/zip", [&](StreamOut& out) {
        produced = true;
        out.Write("x");
      }, outcome->Hook());
    });
  });
  const http_test::Reply r = Fetch("HEAD", server->Url("/core/download"));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "application/zip");
  EXPECT_TRUE(outcome->Wait());
  EXPECT_FALSE(produced);
}

TEST(StreamAnswer, AFailureAfterTheFirstByteIsABrokenDownloadAndOneBeforeIsAnError) {
  struct Case {
    const char* name;
    std::optional<uint64_t> length;
    size_t fail_after;  // bytes written before the producer throws
    bool broken;        // else nothing went out and the client gets the error answer
  };
  const Case cases[] = {
      {"chunked, after a few chunks", std::nullopt, 300000, true},
      {"known length", uint64_t{1} << 20, 300000, true},
      {"chunked, bytes still held", std::nullopt, 100, false},
      {"before any byte", std::nullopt, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto outcome = std::make_shared<Outcome>();
    auto server = Serve([&](RouterGroup& g) {
      g.GET("/download", [&](Context& c) {
        AnswerStream(c, "application/octet-stream", [&](StreamOut& out) {
          if (k.fail_after > 0) out.Write(std::string(k.fail_after, 'z'));
          throw std::runtime_error("the disk went away");
        }, outcome->Hook(), k.length);
      });
    });
    const http_test::Reply r = Fetch("GET", server->Url("/core/download"));
    if (k.broken) {
      EXPECT_NE(r.error, "") << "a cut answer looked whole (" << r.body.size() << " bytes)";
      EXPECT_LE(r.body.size(), k.fail_after);
    } else {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.status, 500);
      EXPECT_NE(r.body.find("\"code\""), std::string::npos) << r.body;
      EXPECT_EQ(r.body.find("zzz"), std::string::npos);
    }
    EXPECT_FALSE(outcome->Wait());
  }
}

TEST(StreamAnswer, AClientThatGoesAwayOrStopsReadingStopsTheProducer) {
  struct Case {
    const char* name;
    bool closes;  // else it stops reading and the idle limit cuts it
  };
  for (const Case& k : {Case{"closes", true}, Case{"stops reading", false}}) {
    SCOPED_TRACE(k.name);
    auto outcome = std::make_shared<Outcome>();
    auto cut = std::make_shared<std::atomic<bool>>(false);
    ServerOptions o;
    o.idle_timeout = 1s;
    auto server = Serve([&](RouterGroup& g) {
      g.GET("/endless", [&](Context& c) {
        AnswerStream(c, "application/octet-stream", [cut](StreamOut& out) {
          const std::string piece(16384, 'e');
          try {
            for (;;) out.Write(piece);
          } catch (const StreamCut&) {
            *cut = true;
            throw;
          }
        }, outcome->Hook());
      });
    }, o);
    const int fd = ConnectTo(server->port(), 0);
    char buffer[4096];
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);  // the answer has started
    if (k.closes) ::close(fd);
    EXPECT_FALSE(outcome->Wait());
    EXPECT_TRUE(*cut);
    if (!k.closes) ::close(fd);
  }
}

// The bytes the kernel may hold between the producer and the reader: the sender's and the
// receiver's socket buffers at their largest.
uint64_t SocketBufferBound() {
  uint64_t total = 0;
  for (const char* path : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
    uint64_t low = 0, initial = 0, high = 4 << 20;
    std::ifstream(path) >> low >> initial >> high;
    total += high;
  }
  return total;
}

TEST(StreamAnswer, ASlowReaderHoldsTheProducerBack) {
  const uint64_t bound = SocketBufferBound() + 4 * (64 << 10);
  const uint64_t total = std::max<uint64_t>(uint64_t{64} << 20, 4 * bound);
  auto produced = std::make_shared<std::atomic<uint64_t>>(0);
  auto outcome = std::make_shared<Outcome>();
  auto server = Serve([&](RouterGroup& g) {
    g.GET("/endless", [&](Context& c) {
      AnswerStream(c, "application/octet-stream", [produced, total](StreamOut& out) {
        const std::string piece(16384, 's');
        for (uint64_t n = 0; n < total; n += piece.size()) {
          out.Write(piece);
          *produced += piece.size();
        }
      }, outcome->Hook());
    });
  });
  const int fd = ConnectTo(server->port(), 16384);
  uint64_t received = 0, ahead = 0;
  std::string tail;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << "the answer ended after " << received << " bytes";
    received += static_cast<uint64_t>(n);
    ahead = std::max(ahead, produced->load() - std::min(produced->load(), received));
    tail = (tail + std::string(buffer, static_cast<size_t>(n)));
    if (tail.size() > 5) tail.erase(0, tail.size() - 5);
    if (tail == "0\r\n\r\n" && received > total) break;
  }
  ::close(fd);
  EXPECT_TRUE(outcome->Wait());
  EXPECT_EQ(produced->load(), total);
  EXPECT_LE(ahead, bound) << "the producer ran ahead of the reader by " << ahead << " bytes";
}

TEST(StreamAnswer, AnAnswerReplacedBeforeItStartsRunsItsHook) {
  auto outcome = std::make_shared<Outcome>();
  auto server = Serve([&](RouterGroup& g) {
    g.GET("/download", [&](Context& c) {
      AnswerStream(c, "application/octet-stream", [](StreamOut& out) { out.Write("never"); }, outcome->Hook());
      throw std::runtime_error("a later step failed");
    });
  });
  const http_test::Reply r = Fetch("GET", server->Url("/core/download"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.find("never"), std::string::npos);
  EXPECT_FALSE(outcome->Wait());
}

}  // namespace
}  // namespace http
