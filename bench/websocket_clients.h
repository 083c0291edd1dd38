// Many websocket clients in a child process of their own (forked before any thread
// starts, so that the parent's resident set, threads and descriptors stay its own), driven
// over a pipe: each client counts its frames and the latency of each from the publish time
// the frame carries to its receipt.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace websocket_clients {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;

inline int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline void RaiseDescriptorLimit() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  rlimit want{65536, 65536};
  if (setrlimit(RLIMIT_NOFILE, &want) != 0) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

// Many websocket clients on three threads (CLIENT_THREADS), each counting its frames and the latency of each
// from the publish time the frame carries (after `stamp`) to its receipt. Frames published
// before the last Reset are not counted.
class Clients {
 public:
  explicit Clients(std::string stamp) : stamp_(std::move(stamp)), guard_(asio::make_work_guard(io_)) {
    const int n = std::getenv("CLIENT_THREADS") ? std::max(1, std::atoi(std::getenv("CLIENT_THREADS"))) : 3;
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Clients() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Opens n sessions of `target` ("TAGK" replaced by the socket's number modulo 10), 200
  // handshakes at a time; the number opened.
  size_t Open(int port, const std::string& target, size_t n) {
    for (size_t from = 0; from < n; from += 200) {
      const size_t to = std::min(n, from + 200);
      std::atomic<size_t> left{to - from};
      std::mutex mu;
      std::condition_variable cv;
      for (size_t i = from; i < to; ++i) {
        auto c = std::make_shared<Conn>(io_);
        std::string t = target;
        if (const auto at = t.rfind("TAGK"); at != std::string::npos) t.replace(at, 4, std::to_string(i % 10));
        const auto done = [&, c](bool ok) {
          if (ok) {
            std::lock_guard lock(conns_mu_);
            conns_.push_back(c);
          }
          if (--left == 0) {
            std::lock_guard lock(mu);
            cv.notify_all();
          }
        };
        beast::get_lowest_layer(c->ws).async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
            [this, c, t, port, done](beast::error_code ec) {
              if (ec) return done(false);
              c->ws.async_handshake("127.0.0.1:" + std::to_string(port), t, [this, c, done](beast::error_code ec) {
                if (!ec) Read(c);
                done(!ec);
              });
            });
      }
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return left == 0; });
    }
    std::lock_guard lock(conns_mu_);
    return conns_.size();
  }

  void Reset() {
    since_ = NowUs();
    std::lock_guard lock(conns_mu_);
    for (auto& c : conns_) {
      std::lock_guard l(c->mu);
      c->got = 0;
      c->latencies.clear();
      c->first_sent = INT64_MAX;
      c->last_received = 0;
    }
  }

  // Waits until every socket has `count` frames, or `limit` passed: "frames first_sent
  // last_received p50 p99 complete whole", whole being the sockets that got all `count`.
  std::string Wait(int count, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    bool complete = false;
    while (!complete && std::chrono::steady_clock::now() < until) {
      complete = true;
      std::lock_guard lock(conns_mu_);
      for (auto& c : conns_) {
        if (c->got.load() < count) {
          complete = false;
          break;
        }
      }
      if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<int64_t> all;
    int64_t first = INT64_MAX, last = 0;
    size_t whole = 0;
    {
      std::lock_guard lock(conns_mu_);
      for (auto& c : conns_) {
        std::lock_guard l(c->mu);
        if (c->got.load() >= count) ++whole;
        all.insert(all.end(), c->latencies.begin(), c->latencies.end());
        first = std::min(first, c->first_sent);
        last = std::max(last, c->last_received);
      }
    }
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) { return all.empty() ? 0 : all[static_cast<size_t>(q * double(all.size() - 1))]; };
    std::ostringstream out;
    out << all.size() << ' ' << first << ' ' << last << ' ' << at(0.5) << ' ' << at(0.99) << ' ' << complete << ' '
        << whole;
    return out.str();
  }

  void CloseAll() {
    std::vector<std::shared_ptr<Conn>> conns;
    {
      std::lock_guard lock(conns_mu_);
      conns.swap(conns_);
    }
    std::atomic<size_t> left{conns.size()};
    for (auto& c : conns) {
      asio::post(c->ws.get_executor(), [c, &left] {
        beast::error_code ec;
        beast::get_lowest_layer(c->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(c->ws).socket().close(ec);
        --left;
      });
    }
    while (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  struct Conn {
    explicit Conn(asio::io_context& io) : ws(asio::make_strand(io)) {}
    ws::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::atomic<int> got{0};
    std::mutex mu;
    std::vector<int64_t> latencies;
    int64_t first_sent = INT64_MAX, last_received = 0;
  };

  void Read(const std::shared_ptr<Conn>& c) {
    c->ws.async_read(c->buffer, [this, c](beast::error_code ec, size_t) {
      if (ec) return;
      const int64_t now = NowUs();
      const std::string_view text(static_cast<const char*>(c->buffer.cdata().data()), c->buffer.size());
      const auto at = text.find(stamp_);
      if (at != std::string_view::npos) {
        const int64_t sent = std::strtoll(text.data() + at + stamp_.size(), nullptr, 10);
        if (sent < since_) {  // a warm-up frame arriving late
          c->buffer.consume(c->buffer.size());
          return Read(c);
        }
        std::lock_guard lock(c->mu);
        c->latencies.push_back(now - sent);
        c->first_sent = std::min(c->first_sent, sent);
        c->last_received = std::max(c->last_received, now);
      }
      c->buffer.consume(c->buffer.size());
      ++c->got;
      Read(c);
    });
  }

  std::string stamp_;
  std::atomic<int64_t> since_{0};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::mutex conns_mu_;
  std::vector<std::shared_ptr<Conn>> conns_;
};

// The child's loop: one command a line on stdin, one answer a line on stdout.
inline int ClientProcess(int in_fd, int out_fd) {
  FILE* in = fdopen(in_fd, "r");
  FILE* out = fdopen(out_fd, "w");
  std::unique_ptr<Clients> clients;
  char line[16384];
  while (std::fgets(line, sizeof line, in)) {
    std::istringstream cmd(line);
    std::string op;
    cmd >> op;
    std::string answer = "ok";
    if (op == "open") {
      std::string stamp, target;
      int port = 0;
      size_t n = 0;
      cmd >> stamp >> port >> n >> target;
      clients = std::make_unique<Clients>(stamp);
      answer = std::to_string(clients->Open(port, target, n));
    } else if (op == "reset") {
      clients->Reset();
    } else if (op == "wait") {
      int count = 0, ms = 0;
      cmd >> count >> ms;
      answer = clients->Wait(count, std::chrono::milliseconds(ms));
    } else if (op == "close") {
      if (clients) clients->CloseAll();
      clients.reset();
    } else if (op == "quit") {
      break;
    }
    std::fprintf(out, "%s\n", answer.c_str());
    std::fflush(out);
  }
  return 0;
}

class ClientLink {
 public:
  ClientLink() {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      _exit(ClientProcess(down[0], up[1]));
    }
    close(down[0]);
    close(up[1]);
    to_ = fdopen(down[1], "w");
    from_ = fdopen(up[0], "r");
  }
  ~ClientLink() {
    Ask("quit");
    std::fclose(to_);
    std::fclose(from_);
    waitpid(pid_, nullptr, 0);
  }
  std::string Ask(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    char line[1024];
    if (!std::fgets(line, sizeof line, from_)) return "";
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// A round's figures: frames per second from the first publish to the last receipt, and the
// latency's p50 and p99.
struct Figures {
  double frames_per_s = 0, p50_ms = 0, p99_ms = 0;
  size_t frames = 0;
  bool complete = false;
  size_t whole = 0;  // sockets that got every message
};

// Whether every client has a frame, within 100 ms.
inline bool EveryClientHasOne(ClientLink& clients) {
  std::istringstream got(clients.Ask("wait 1 100"));
  int64_t field = 0;
  bool complete = false;
  for (int i = 0; i < 5; ++i) got >> field;
  got >> complete;
  return complete;
}

// Waits (at most `limit`) until every client has `messages` frames: the round's figures.
inline Figures Collect(ClientLink& clients, int messages,
                       std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  std::istringstream got(clients.Ask("wait " + std::to_string(messages) + " " + std::to_string(limit.count())));
  Figures f;
  int64_t first = 0, last = 0, p50 = 0, p99 = 0;
  got >> f.frames >> first >> last >> p50 >> p99 >> f.complete >> f.whole;
  f.frames_per_s = last > first ? double(f.frames) * 1e6 / double(last - first) : 0;
  f.p50_ms = double(p50) / 1000.0;
  f.p99_ms = double(p99) / 1000.0;
  return f;
}

}  // namespace websocket_clients
