#include "lib/dial/tcp_connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/dial/self_connect.h"

namespace dial {
namespace {

// A port of the loopback address that nothing holds right now.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool CanListenOn(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
  close(fd);
  return ok;
}

// The kernel connects a socket bound to port P and dialling P on the same address to
// itself; that is what a dial to a free ephemeral port can meet by chance.
TEST(TcpConnectTest, ASocketConnectedToItselfIsClosedAndReported) {
  const uint16_t port = FreePort();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_TRUE(IsSelfConnected(fd));
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);

  try {
    close(ConnectTcp("127.0.0.1", port, {.source_port = port}));
    FAIL() << "connected";
  } catch (const ConnectError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("connected to itself"));
  }
  EXPECT_TRUE(CanListenOn(port)) << "the port stays free for the server";
}

TEST(TcpConnectTest, ConnectsAndRefuses) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(server, 4), 0);
  socklen_t len = sizeof a;
  getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);

  int fd = ConnectTcp("localhost", port, {});
  EXPECT_FALSE(IsSelfConnected(fd));
  close(fd);
  close(server);
  try {
    close(ConnectTcp("127.0.0.1", port, {}));
    FAIL() << "connected to a closed port";
  } catch (const ConnectError& e) {
    EXPECT_EQ(std::string(e.what()), "dial 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  }
  EXPECT_THROW(ConnectTcp("no-such-host.invalid", 1, {}), ConnectError);
}

}  // namespace
}  // namespace dial
