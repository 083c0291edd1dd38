/*
 * Talks to a server in raw bytes, without an HTTP client in between. A caller either dials
 * loopback and runs an exchange on that socket, or lets ExchangeWithSession make a socket pair,
 * hand one end to the server and run the same exchange on the other.
 */
#include "lib/http/session_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace http {

// Returns a connected socket that the caller must close, or -1 on failure.
int DialLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends and receives in one loop, so a peer that answers before reading everything cannot block
// it. The limit covers the whole exchange; when it runs out, whatever has arrived is returned. The
// socket stays open for the caller.
std::string ExchangeBytes(int fd, std::string_view request, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string answer;
  bool sending = true;
  if (request.empty()) {
    ::shutdown(fd, SHUT_WR);
    sending = false;
  }
  char buf[64 * 1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Write readiness is asked for only while bytes remain, or poll would return at once on each
    // turn.
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (sending && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) request.remove_prefix(static_cast<size_t>(n));
      bool failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
      // A failed send ends sending but not reading, since the peer may have answered before it
      // closed.
      if (failed || request.empty()) {
        ::shutdown(fd, SHUT_WR);
        sending = false;
      }
    }
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        answer.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        break;  // closed or reset
      }
    }
  }
  return answer;
}

std::string ExchangeWithSession(Server& server, std::string_view request, std::chrono::milliseconds limit) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  }
  try {
    // The server takes over fds[1]; this function closes only its own end.
    server.Adopt(fds[1]);
  } catch (...) {
    ::close(fds[0]);
    throw;
  }
  std::string answer = ExchangeBytes(fds[0], request, limit);
  ::close(fds[0]);
  return answer;
}

}  // namespace http
