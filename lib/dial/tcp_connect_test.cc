#include "lib/dial/tcp_connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/dial/self_connect.h"
#include "lib/testing/loopback.h"

namespace dial {
namespace {

using testing_support::BindLoopback;

// The kernel connects a socket bound to port P and dialling P on the same address to
// itself; that is what a dial to a free ephemeral port can meet by chance.
TEST(TcpConnectTest, ASocketConnectedToItselfIsClosedAndReported) {
  const int port = testing_support::FreeLoopbackPort();
  int fd = BindLoopback(port);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_TRUE(IsSelfConnected(fd));
  testing_support::ResetClose(fd);

  try {
    close(ConnectTcp("127.0.0.1", port, {.source_port = static_cast<uint16_t>(port)}));
    FAIL() << "connected";
  } catch (const ConnectError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("connected to itself"));
  }
  const int server = BindLoopback(port, /*reuse=*/false);
  EXPECT_GE(server, 0) << "the port stays free for the server";
  if (server >= 0) close(server);
}

TEST(TcpConnectTest, ConnectsAndRefuses) {
  int server = BindLoopback(0);
  ASSERT_EQ(listen(server, 4), 0);
  const int port = testing_support::PortOf(server);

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
