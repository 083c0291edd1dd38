#include "lib/redis/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "lib/redis/redis_test_support.h"
#include "lib/testing/loopback.h"
#include "lib/testing/servers.h"

namespace redisdb {
namespace {

using testing::ErrorOf;
using testing::OnExit;
using testing::TestKey;
using ::testing::HasSubstr;

TEST(RedisConnectionTest, TimedOutConnectionIsNotReused) {
  std::string server;
  REQUIRE_SERVER(server, "CORE_TEST_REDIS");
  // A timeout that a loaded machine's round trip keeps, short enough to wait for once.
  NodePool pool(ParseAddress(server), NodeOptions{"", 0, 1, std::chrono::seconds(3)});
  NodePool other(ParseAddress(server), NodeOptions{"", 0, 1, std::chrono::seconds(10)});
  const std::string list = TestKey("list");
  OnExit drop([&] { other.RoundTrip(Args{"DEL", list}); });

  // BLPOP waits until an element comes, long after the client gave up on it.
  EXPECT_THAT(ErrorOf([&] { pool.RoundTrip(Args{"BLPOP", list, "0"}); }), HasSubstr("redis:"));
  // The element comes: a connection still waiting in that BLPOP has its late reply now.
  other.RoundTrip(Args{"RPUSH", list, "late"});
  // Reusing that connection would read the late reply of BLPOP as the answer here.
  Reply r = pool.RoundTrip(Args{"ECHO", "fresh"});
  EXPECT_EQ(r.type, Reply::Type::kString);
  EXPECT_EQ(r.str, "fresh");
}

TEST(RedisConnectionTest, SelectsTheDatabaseOnEveryConnection) {
  std::string server;
  REQUIRE_SERVER(server, "CORE_TEST_REDIS");
  NodePool pool(ParseAddress(server), NodeOptions{"", 7, 2, std::chrono::seconds(2)});
  std::vector<Reply> replies = pool.RoundTrip(std::vector<Args>{{"CLIENT", "INFO"}, {"PING"}});
  EXPECT_THAT(replies[0].str, HasSubstr(" db=7 "));
  EXPECT_EQ(replies[1].str, "PONG");

  NodePool bad_db(ParseAddress(server), NodeOptions{"", 100000, 1, std::chrono::seconds(2)});
  EXPECT_THAT(ErrorOf([&] { bad_db.RoundTrip(Args{"PING"}); }), HasSubstr("DB index is out of range"));
}

// A server that answers every PING with PONG, on a port chosen before it listens.
class PongServer {
 public:
  PongServer() : fd_(testing_support::BindLoopback(0)), port_(testing_support::PortOf(fd_)) {}
  ~PongServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
    for (int c : clients_) close(c);
  }
  int port() const { return port_; }

  void Listen() {
    listen(fd_, 16);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        clients_.push_back(c);
        std::thread([c] {
          char buf[512];
          for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) {
            for (std::string_view in(buf, n); in.find("PING") != std::string_view::npos;
                 in.remove_prefix(in.find("PING") + 4)) {
              if (write(c, "+PONG\r\n", 7) != 7) return;
            }
          }
        }).detach();
      }
    });
  }

 private:
  int fd_;
  int port_;
  std::thread thread_;
  std::vector<int> clients_;
};

// While the server is away every call fails at once with the last dial's error; the dials
// stay within one per pause whatever the call rate, and the pool recovers by itself.
TEST(RedisConnectionTest, AnOutageFailsAtOnceWithBoundedDialsAndRecovers) {
  PongServer server;  // bound, not listening yet: dials are refused
  NodeOptions options{"", 0, 4, std::chrono::seconds(5)};
  options.redial = {std::chrono::milliseconds(50), std::chrono::milliseconds(200), 0.2};
  NodePool pool(Address{"127.0.0.1", server.port()}, options);

  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> calls{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        EXPECT_THAT(ErrorOf([&] { pool.RoundTrip(Args{"PING"}); }), HasSubstr("Connection refused"));
        ++calls;
      }
    });
  }
  for (auto& t : clients) t.join();
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The first dials (at most one per pooled connection, before any of them has failed), then
  // at most one per pause, and no pause is shorter than 40 ms.
  EXPECT_LE(static_cast<double>(pool.dials()), static_cast<double>(options.pool_size) + elapsed_ms / 40 + 1)
      << calls << " calls in " << elapsed_ms << " ms";

  server.Listen();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string last;
  while (std::chrono::steady_clock::now() < limit) {
    last = ErrorOf([&] { EXPECT_EQ(pool.RoundTrip(Args{"PING"}).str, "PONG"); });
    if (last.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(last, "") << "recovered once the server listens";
}

// A dial that meets its own socket (its source port is the server's) gives up that
// socket rather than sending commands to itself, and the port stays free for the server.
TEST(RedisConnectionTest, AConnectionToItselfIsDropped) {
  const int port = testing_support::FreeLoopbackPort();
  NodeOptions options{"", 0, 1, std::chrono::seconds(5)};
  options.source_port = static_cast<uint16_t>(port);
  NodePool pool(Address{"127.0.0.1", port}, options);
  EXPECT_THAT(ErrorOf([&] { pool.RoundTrip(Args{"PING"}); }), HasSubstr("connected to itself"));
  const int server = testing_support::BindLoopback(port, /*reuse=*/false);
  EXPECT_GE(server, 0) << "the port is free for the server";
  if (server >= 0) close(server);
}

}  // namespace
}  // namespace redisdb
