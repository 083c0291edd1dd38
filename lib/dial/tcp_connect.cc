/*
 * Resolves a host, then tries its addresses one after another under a single deadline until one
 * yields a usable socket. Each attempt connects in non-blocking mode so that poll can bound the
 * wait, then restores the socket's flags and rejects a connection to itself. A failed attempt
 * closes its own socket and hands back a code; only the last code reaches the caller, as a
 * ConnectError.
 */
#include "lib/dial/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/dial/self_connect.h"

namespace dial {
namespace {

constexpr int kSelfConnected = -1;  // not an errno

// The local end bound to the given port of the address's family, any address.
bool BindSource(int fd, int family, uint16_t port) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_any;
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// One address: 0 and the socket in *out, or the errno of the failure (kSelfConnected).
int ConnectOne(const addrinfo& ai, const TcpOptions& options, std::chrono::steady_clock::time_point deadline,
               int* out) {
  int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return errno;
  // The argument is evaluated before close runs, so fail(errno) returns the errno of the failed
  // call even if close changes it.
  auto fail = [fd](int e) {
    close(fd);
    return e;
  };
  if (options.source_port != 0 && !BindSource(fd, ai.ai_family, options.source_port)) return fail(errno);
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(errno);
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      // Recomputed on every pass, so a poll cut short by a signal waits only for what remains. The
      // cast drops fractions: 0.9 ms left counts as 0 and times out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(ETIMEDOUT);
      int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n > 0) break;
      if (n == 0) return fail(ETIMEDOUT);
      if (errno != EINTR) return fail(errno);
    }
    // poll also wakes for a failed connect, so SO_ERROR decides: 0 means connected, otherwise it
    // holds the reason, such as ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(err);
  }
  fcntl(fd, F_SETFL, flags);
  if (IsSelfConnected(fd)) {
    // Reset rather than closed: a closed one would hold the port in TIME_WAIT.
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    return fail(kSelfConnected);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out = fd;
  return 0;
}

}  // namespace

int ConnectTcp(const std::string& host, int port, const TcpOptions& options) {
  const std::string where = "dial " + host + ":" + std::to_string(port) + ": ";
  // Taken before the name is resolved, so time spent there shortens what the addresses get.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    throw ConnectError(where + gai_strerror(rc));
  }
  int last = ECONNREFUSED;
  int fd = -1;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // A later failure overwrites an earlier one.
    last = ConnectOne(*ai, options, deadline, &fd);
    if (last == 0) break;
  }
  freeaddrinfo(list);
  if (last == 0) return fd;
  if (last == kSelfConnected) throw ConnectError(where + "connected to itself");
  throw ConnectError(where + std::strerror(last));
}

}  // namespace dial
