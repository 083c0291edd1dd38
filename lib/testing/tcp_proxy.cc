/*
 * Relays TCP connections from a loopback port to a target and breaks them on demand. One thread
 * accepts, and a relay thread for each accepted connection copies bytes both ways until one side
 * ends. Relays list their sockets in open_ under mu_, which is how Cut reaches them. Cut and
 * Resume change the listener and the refuser without a lock, so they must not run at the same
 * time.
 */
#include "lib/testing/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "lib/testing/loopback.h"

namespace testing_support {
namespace {

int BoundSocket(int port) {
  const int fd = BindLoopback(port);
  if (fd < 0) throw std::runtime_error("tcp proxy: cannot bind port " + std::to_string(port));
  return fd;
}

// Does not close the descriptor: the shutdown wakes the relay's poll, and the relay then closes
// its own sockets. The zero linger time makes that close discard unsent data.
void Reset(int fd) {
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  shutdown(fd, SHUT_RDWR);
}

}  // namespace

TcpProxy::TcpProxy(const std::string& target) {
  const auto colon = target.rfind(':');
  host_ = target.substr(0, colon);
  target_port_ = std::stoi(target.substr(colon + 1));
  if (pipe(wake_) != 0) throw std::runtime_error("tcp proxy: pipe");
  listener_ = BoundSocket(0);
  port_ = PortOf(listener_);
  Listen();
}

TcpProxy::~TcpProxy() {
  Cut();
  // Cut has joined the acceptor, so relays_ no longer grows. mu_ is not held here, because a relay
  // needs it to finish.
  for (auto& t : relays_) t.join();
  if (refuser_ >= 0) close(refuser_);
  close(wake_[0]);
  close(wake_[1]);
}

void TcpProxy::Listen() {
  listen(listener_, 64);
  // Set before the acceptor starts, or an early relay could find it false and drop its client.
  up_ = true;
  acceptor_ = std::thread([this] { Accept(); });
}

void TcpProxy::Accept() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      // Empties the pipe, so that the acceptor started by Resume is not stopped at once.
      char b;
      (void)!read(wake_[0], &b, 1);
      return;
    }
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++dials_;
    std::lock_guard lock(mu_);
    relays_.emplace_back([this, client] { Relay(client); });
  }
}

void TcpProxy::Relay(int client) {
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(target_port_));
  inet_pton(AF_INET, host_ == "localhost" ? "127.0.0.1" : host_.c_str(), &a.sin_addr);
  if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(server);
    close(client);
    return;
  }
  {
    std::lock_guard lock(mu_);
    // Cut clears up_ before it takes mu_, so a relay still connecting at that moment either sees
    // it here or is already in open_ when Cut walks the list.
    if (!up_) {
      Reset(client);
      close(client);
      close(server);
      return;
    }
    open_.push_back(client);
    open_.push_back(server);
  }
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char buf[16384];
  for (bool going = true; going;) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2 && going; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // End of stream or an error on one side ends both directions.
      if (n <= 0) {
        going = false;
        break;
      }
      for (ssize_t off = 0; off < n;) {
        ssize_t w = send(fds[1 - i].fd, buf + off, n - off, MSG_NOSIGNAL);  // a gone peer is no signal
        if (w <= 0) {
          going = false;
          break;
        }
        off += w;
      }
    }
  }
  std::lock_guard lock(mu_);
  for (int fd : {client, server}) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (*it == fd) {
        // Taken off the list before the close, under mu_, so Cut never resets a number the system
        // has since given to another socket.
        open_.erase(it);
        shutdown(fd, SHUT_RDWR);
        close(fd);
        break;
      }
    }
  }
}

void TcpProxy::Cut() {
  if (!up_.exchange(false)) return;
  (void)!write(wake_[1], "x", 1);
  // The acceptor polls the listener, so it must be gone before the listener is closed.
  acceptor_.join();
  close(listener_);
  listener_ = -1;
  // Dials are refused while cut, and the port stays ours for Resume.
  refuser_ = BoundSocket(port_);
  std::lock_guard lock(mu_);
  for (int fd : open_) Reset(fd);
}

void TcpProxy::Resume() {
  if (up_) return;
  // The refuser holds the port, so it is closed before the new listener binds to it.
  close(refuser_);
  refuser_ = -1;
  listener_ = BoundSocket(port_);
  Listen();
}

}  // namespace testing_support
