/*
 * Opens, inspects and closes loopback TCP sockets. BindLoopback makes the descriptor that the
 * other functions work on, and its caller owns it.
 */
#include "lib/testing/loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

int BindLoopback(int port, bool reuse) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (reuse) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

int FreeLoopbackPort() {
  int fd = BindLoopback(0, false);
  // Port 0 let the kernel choose, so the number has to be read while the socket is still open.
  const int port = PortOf(fd);
  close(fd);
  return port;
}

void ResetClose(int fd) {
  // Lingering for zero seconds makes close() send a reset and drop unsent data.
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

}  // namespace testing_support
