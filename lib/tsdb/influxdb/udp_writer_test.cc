// Datagrams of whole lines: packed up to the size, never a line cut, a long line alone.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/tsdb/influxdb/udp_writer.h"

namespace tsdb::influxdb {
namespace {

TEST(UdpWriterTest, DatagramsHoldWholeLines) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // The bind used port 0, so the kernel picked a free port; getsockname reads it back for the
  // writer's address.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  UdpWriter w("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  const std::string line100 = std::string(99, 'a') + "\n";
  const std::string long_line = std::string(699, 'b') + "\n";
  // A sixth short line would make 600 bytes, over 512, so 500 go first; the 700-byte line then
  // pushes out the sixth and goes alone.
  w.Send(line100 + line100 + line100 + line100 + line100 + line100 + long_line + line100);
  std::vector<size_t> sizes;
  char buf[2048];
  for (int i = 0; i < 3; ++i) sizes.push_back(size_t(recv(fd, buf, sizeof buf, 0)));
  EXPECT_EQ(sizes, (std::vector<size_t>{500, 100, 700})) << "five lines, then the sixth alone before the long one";
  // The last short line leaves through the SendOne after the loop.
  EXPECT_EQ(size_t(recv(fd, buf, sizeof buf, 0)), 100u);
  close(fd);
}

}  // namespace
}  // namespace tsdb::influxdb
