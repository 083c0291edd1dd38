// The HTTP/1.1 server: an acceptor and connections on a few I/O threads, keep-alive,
// limits on header and body size, short handlers on the I/O threads (never the last free
// one) and a bounded worker pool past them and for long ones, an optional time limit per
// request and a graceful stop. Plain HTTP only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/http/handlers.h"
#include "lib/http/request.h"

namespace http {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port (tests)
  bool listen = true;  // false: serves adopted connections only (Adopt)
  std::chrono::seconds request_timeout{0};  // 0: none
  // The limit a request's route declares in place of request_timeout (none: that one),
  // decided from the request before its handler runs. No effect while request_timeout is 0.
  std::function<std::optional<std::chrono::seconds>(const Request& request)> time_limit_of;
  // A handler runs on the I/O thread that read its request while another I/O thread
  // stays free for the other connections; past that it goes to a pool of at most
  // `workers` threads with a queue of `queue_limit` (503 beyond it).
  size_t io_threads = 3;
  // A connection whose last handler ran at least this long sends its next one to the
  // pool even while an I/O thread is free. The I/O threads take turns at the reactor, so
  // an inline handler runs where the connection's call before did not; the pool's newest
  // idle thread ran the last job and takes the next with its caches warm, which pays for
  // the hop on long handlers only. 0: inline whenever an I/O thread is free.
  std::chrono::microseconds pool_after{300};
  size_t workers = 64;
  size_t queue_limit = 4096;
  size_t header_limit = size_t{1} << 20;
  uint64_t body_limit = uint64_t{8} << 30;
  size_t body_memory_limit = size_t{32} << 20;  // larger bodies go to a temporary file
  // The body limit of one request, decided from its head (method, target and headers; no
  // body yet) before any of the body is read, for a limit that depends on the caller; at
  // most body_limit. Null: body_limit for every request.
  std::function<uint64_t(const Request& head)> body_limit_of;
  // The bytes of request bodies in temporary files at once, over every connection; a
  // request that would pass it answers 413 before more of its body is read. 0: no bound.
  uint64_t spool_limit = 0;
  std::chrono::seconds idle_timeout{120};
  std::chrono::milliseconds shutdown_grace{10000};
  // At a stop, a connection that has not sent its request yet (accepted just before, its
  // client perhaps sending already) has this long to send its header; within the grace.
  std::chrono::milliseconds first_request_window{1000};
};

// "host:port", with an IPv6 host in square brackets ("[::]:8080").
std::string JoinHostPort(const std::string& host, int port);

class Server {
 public:
  using Handler = std::function<void(Context&)>;

  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving on background threads; throws std::runtime_error when the
  // address cannot be listened on.
  void Start();
  // Stops accepting, lets running requests finish within the grace period, closes every
  // connection and joins the threads. Safe to call twice.
  void Stop();

  // Serves an already connected stream socket (one end of a socketpair: tests, the fuzz
  // target) as an accepted connection; the server owns the descriptor from here. Throws
  // std::runtime_error when the descriptor cannot be taken.
  void Adopt(int fd);

  int port() const;
  std::string address() const;

 private:
  friend class Session;
  struct Core;
  void StartThreads();
  std::shared_ptr<Core> core_;
};

}  // namespace http
