// Fan-out of messages published on the MQTT broker to 1,000 and 10,000 websocket sockets
// on loopback: the service's realtime sessions ("tabledata" sessions sharing one frame,
// "data" sessions each cutting its own point) beside a bare Beast websocket broadcast
// server that takes the same topic with the same MQTT client and writes the same frames to
// as many sockets. Reported per side: frames per second, p50 and p99 latency from publish
// to receipt, and the server's threads; then the memory of 10,000 idle sessions; then
// sustained streams (messages a second for some seconds to 2,000 sockets) with the frames
// delivered per second, the latency and the sockets that got every message.
//
// The sockets' client ends live in a child process (forked before any thread starts), so
// that the server's resident set and threads are its own and each process keeps its
// descriptors under the limit. Needs CORE_TEST_REDIS and CORE_TEST_MQTT; its own main.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_memory.h"
#include "bench/served_chain.h"
#include "bench/test_broker.h"
#include "lib/background/cores.h"
#include "lib/http/query_escape.h"
#include "lib/log/logger.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RaiseDescriptorLimit() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  rlimit want{65536, 65536};
  if (setrlimit(RLIMIT_NOFILE, &want) != 0) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator{}));
}

int Threads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// ---- the client process -------------------------------------------------------------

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
int ClientProcess(int in_fd, int out_fd) {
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

// ---- the bare server ----------------------------------------------------------------

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// A Beast websocket broadcast server: a session per socket with its own write queue on its
// strand, fed with the frame of each message ("tabledata": one shared frame; "data": one
// shared frame per point cut out of the fields). The sessions are shared out among as many
// fan-out strands as the service has fan-out threads, each handing every frame to its
// sessions in order, so that one thread posting to every socket is not the limit.
class BareBroadcast {
 public:
  BareBroadcast(std::shared_ptr<mq::MQ> broker, const std::string& project, size_t threads, size_t fanout)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), broker_(std::move(broker)), pool_(fanout) {
    for (size_t i = 0; i < fanout; ++i) shards_.push_back(asio::make_strand(pool_));
    Accept();
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    const ctx::Context c = ctx::Background().With(mq::kEveryInstanceKey, std::string("bare-broadcast"));
    broker_->Consume(c, {"tabledata", project, "#"}, 4,
                     [this](const std::string&, const std::vector<std::string>& parts, const std::string& body) {
                       TableData(parts, body);
                     });
    broker_->Consume(c, {"data", project, "#"}, 4,
                     [this](const std::string&, const std::vector<std::string>& parts, const std::string& body) {
                       Data(parts, body);
                     });
  }
  ~BareBroadcast() {
    broker_->Close();
    pool_.join();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : ws(std::move(s)) {}
    ws::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::string tag;  // the "data" point of this socket; empty for "tabledata"
    bool data = false;
    std::mutex mu;  // the queue and the writer's state, reached from the fan-out strands
    std::deque<std::shared_ptr<const std::string>> queue;
    bool writing = false;
    BareBroadcast* owner = nullptr;

    // Queues the frame; the writer is woken only when it is idle, as a send queue does.
    void Send(std::shared_ptr<const std::string> frame) {
      {
        std::lock_guard lock(mu);
        queue.push_back(std::move(frame));
        if (writing) return;
        writing = true;
      }
      asio::post(ws.get_executor(), [self = shared_from_this()] { self->Write(); });
    }
    void Write() {
      std::shared_ptr<const std::string> next;
      {
        std::lock_guard lock(mu);
        if (queue.empty()) {
          writing = false;
          return;
        }
        next = std::move(queue.front());
        queue.pop_front();
      }
      ws.text(true);
      ws.async_write(asio::buffer(*next), [self = shared_from_this(), next](beast::error_code ec, size_t) {
        if (!ec) self->Write();
      });
    }
    void Read() {
      ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->owner->Remove(self.get());
        self->buffer.consume(self->buffer.size());
        self->Read();
      });
    }
  };

  void Accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto s = std::make_shared<Session>(std::move(socket));
      s->owner = this;
      auto req = std::make_shared<beast::http::request<beast::http::string_body>>();
      beast::http::async_read(s->ws.next_layer(), s->buffer, *req, [this, s, req](beast::error_code ec, size_t) {
        if (ec) return;
        const std::string target(req->target());
        s->data = target.find("/ws/data") != std::string::npos;
        if (s->data) {
          const auto q = target.find("query=");
          const auto items = boost::json::parse(PercentDecoded(target.substr(q + 6, target.find('&', q) - q - 6)));
          s->tag = std::string(items.as_array().at(0).at("tagId").as_string());
        }
        s->ws.set_option(ws::stream_base::timeout::suggested(beast::role_type::server));
        s->ws.async_accept(*req, [this, s](beast::error_code ec) {
          if (ec) return;
          {
            std::lock_guard lock(mu_);
            sessions_.push_back(s);
          }
          s->Read();
        });
      });
      Accept();
    });
  }
  void Remove(Session* s) {
    std::lock_guard lock(mu_);
    std::erase_if(sessions_, [s](const auto& x) { return x.get() == s; });
  }
  std::vector<std::shared_ptr<Session>> Sessions() {
    std::lock_guard lock(mu_);
    return sessions_;
  }
  // Hands each session its frame (none: skipped) on the fan-out strands, session i on
  // strand i modulo their number.
  template <class FrameOf>
  void Broadcast(FrameOf frame_of) {
    auto sessions = std::make_shared<const std::vector<std::shared_ptr<Session>>>(Sessions());
    for (size_t k = 0; k < shards_.size(); ++k) {
      asio::post(shards_[k], [sessions, k, n = shards_.size(), frame_of] {
        for (size_t i = k; i < sessions->size(); i += n) {
          if (auto frame = frame_of(*(*sessions)[i])) (*sessions)[i]->Send(std::move(frame));
        }
      });
    }
  }

  void TableData(const std::vector<std::string>& parts, const std::string& body) {
    if (parts.size() != 4) return;
    boost::json::object doc = boost::json::parse(body).as_object();
    doc["tableDataId"] = parts[3];
    doc["tableId"] = parts[2];
    doc["uid"] = parts[3];
    auto frame = std::make_shared<const std::string>(
        boost::json::serialize(boost::json::object{{"code", 200}, {"data", std::move(doc)}}));
    Broadcast([frame](const Session& s) { return s.data ? nullptr : frame; });
  }
  // One frame per point of the message, built once and shared by every socket that asks
  // for that point: a broadcast's least work.
  void Data(const std::vector<std::string>& parts, const std::string& body) {
    if (parts.size() != 4) return;
    const boost::json::object doc = boost::json::parse(body).as_object();
    const boost::json::object& fields = doc.at("fields").as_object();
    using Frames = std::map<std::string, std::shared_ptr<const std::string>, std::less<>>;
    auto frames = std::make_shared<Frames>();
    for (const auto& [tag, v] : fields) {
      boost::json::object msg;
      msg["tableId"] = parts[2];
      msg["tableDataId"] = parts[3];
      msg["fields"] = boost::json::object{{tag, v}};
      msg["id"] = parts[3];
      msg["time"] = doc.at("time");
      msg["onlineType"] = "";
      frames->emplace(std::string(tag), std::make_shared<const std::string>(boost::json::serialize(
                                            boost::json::object{{"code", 200}, {"data", std::move(msg)}})));
    }
    Broadcast([frames](const Session& s) -> std::shared_ptr<const std::string> {
      if (!s.data) return nullptr;
      auto it = frames->find(s.tag);
      return it == frames->end() ? nullptr : it->second;
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<mq::MQ> broker_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Session>> sessions_;
  asio::thread_pool pool_;
  std::vector<asio::strand<asio::thread_pool::executor_type>> shards_;
};

// ---- the rounds ---------------------------------------------------------------------

struct Figures {
  double frames_per_s = 0, p50_ms = 0, p99_ms = 0;
  size_t frames = 0;
  bool complete = false;
  size_t whole = 0;  // sockets that got every message
};

// A sustained stream: `rate` messages a second for `seconds`, to as many "tabledata" sockets.
struct Stream {
  size_t sockets;
  int rate;
  int seconds;
};

struct Load {
  std::string kind;  // "tabledata" or "data"
  size_t sockets;
  int messages;  // published back to back per round
};

class Bench {
 public:
  Bench(ClientLink& clients, bench_chain::ServedChain& chain, BareBroadcast& bare, std::shared_ptr<mq::MQ> publisher)
      : clients_(clients), chain_(chain), bare_(bare), publisher_(std::move(publisher)) {}

  std::string ServiceTarget(const Load& load) {
    const std::string query = load.kind == "data" ? R"([{"tableId":"m1","id":"r1","tagId":"tTAGK"}])"
                                                  : R"([{"tableId":"m1","all":true}])";
    return "/core/ws/" + load.kind + "?x-request-project=" + chain_.project +
           "&token=" + http::QueryEscape("Bearer " + chain_.TokenOf("root")) + "&query=" + http::QueryEscape(query);
  }
  std::string BareTarget(const Load& load) {
    const std::string query = load.kind == "data" ? R"([{"tableId":"m1","id":"r1","tagId":"tTAGK"}])"
                                                  : R"([{"tableId":"m1","all":true}])";
    return "/core/ws/" + load.kind + "?query=" + http::QueryEscape(query);
  }

  // Opens the sockets on one side, waits until each is served, publishes the round and
  // closes them again.
  Figures Round(const Load& load, bool service) {
    const std::string project = service ? chain_.project : bare_project_;
    const size_t idle_fds = Open(load, service);
    for (int i = 1; i <= load.messages; ++i) Publish(load, project, i);
    const Figures f = Measure(load.messages, std::chrono::seconds(120));
    CloseAll(idle_fds);
    return f;
  }

  // The same with the messages paced at the stream's rate; the wait for the last ends 15 s
  // after the stream.
  Figures Sustained(const Stream& stream, bool service) {
    const Load load{"tabledata", stream.sockets, 0};
    const std::string project = service ? chain_.project : bare_project_;
    const size_t idle_fds = Open(load, service);
    const int messages = stream.rate * stream.seconds;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= messages; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t{1000000} * i / stream.rate));
      Publish(load, project, i);
    }
    const Figures f = Measure(messages, std::chrono::seconds(15));
    CloseAll(idle_fds);
    return f;
  }
  // (RSS with n idle sessions - RSS with none) / n, in KiB.
  double IdleSessionKiB(size_t n) {
    const Load load{"tabledata", n, 0};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = bench_memory::StatusMiB("VmRSS");
    const std::string opened = clients_.Ask("open \"sent\": " + std::to_string(chain_.served->http->port()) + " " +
                                            std::to_string(n) + " " + ServiceTarget(load));
    for (int i = 0; i < 600; ++i) {
      Publish(load, chain_.project, 0);
      if (EverySocketHasOne()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double after = bench_memory::StatusMiB("VmRSS");
    clients_.Ask("close");
    return (after - before) * 1024.0 / double(std::stoul(opened));
  }

  const std::string bare_project_ = "rtbare";

 private:
  // Whether every socket has a frame, within 100 ms.
  bool EverySocketHasOne() {
    std::istringstream got(clients_.Ask("wait 1 100"));
    int64_t field = 0;
    bool complete = false;
    for (int i = 0; i < 5; ++i) got >> field;
    got >> complete;
    return complete;
  }

  // Opens the load's sockets on one side and waits until each has a frame: the descriptors
  // the process held before.
  size_t Open(const Load& load, bool service) {
    const std::string project = service ? chain_.project : bare_project_;
    const size_t idle_fds = OpenDescriptors();
    const std::string stamp = load.kind == "data" ? "\"time\":" : "\"sent\":";
    const int port = service ? chain_.served->http->port() : bare_.port();
    const std::string target = service ? ServiceTarget(load) : BareTarget(load);
    const std::string opened =
        clients_.Ask("open " + stamp + " " + std::to_string(port) + " " + std::to_string(load.sockets) + " " + target);
    if (std::stoul(opened) != load.sockets) std::fprintf(stderr, "opened %s of %zu\n", opened.c_str(), load.sockets);
    // A session is filed a moment after its handshake: publish until every socket has one.
    for (int i = 0; i < 600; ++i) {
      Publish(load, project, 0);
      if (EverySocketHasOne()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last warm-up frames in
    clients_.Ask("reset");
    return idle_fds;
  }

  Figures Measure(int messages, std::chrono::milliseconds limit) {
    std::istringstream got(clients_.Ask("wait " + std::to_string(messages) + " " + std::to_string(limit.count())));
    Figures f;
    int64_t first = 0, last = 0, p50 = 0, p99 = 0;
    got >> f.frames >> first >> last >> p50 >> p99 >> f.complete >> f.whole;
    f.frames_per_s = last > first ? double(f.frames) * 1e6 / double(last - first) : 0;
    f.p50_ms = double(p50) / 1000.0;
    f.p99_ms = double(p99) / 1000.0;
    return f;
  }

  // Closes the sockets; the server side has let go of every one before the next round.
  void CloseAll(size_t idle_fds) {
    clients_.Ask("close");
    for (int i = 0; i < 1000 && OpenDescriptors() > idle_fds + 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  void Publish(const Load& load, const std::string& project, int seq) {
    const std::string sent = std::to_string(NowUs());
    if (load.kind == "data") {
      std::string fields;
      for (int t = 0; t < 10; ++t) fields += (t ? "," : "") + std::string("\"t") + std::to_string(t) + "\":" + std::to_string(seq);
      publisher_->Publish(ctx::Context(), {"data", project, "m1", "r1"}, R"({"fields":{)" + fields + R"(},"time":)" + sent + "}");
    } else {
      publisher_->Publish(ctx::Context(), {"tabledata", project, "m1", "r1"},
                          R"({"name":"pump","seq":)" + std::to_string(seq) + R"(,"sent":)" + sent + "}");
    }
  }

  ClientLink& clients_;
  bench_chain::ServedChain& chain_;
  BareBroadcast& bare_;
  std::shared_ptr<mq::MQ> publisher_;
};

}  // namespace

int main() {
  RaiseDescriptorLimit();
  ClientLink clients;  // forked before any thread
  if (!std::getenv("CORE_TEST_REDIS") || !std::getenv("CORE_TEST_MQTT")) {
    std::fprintf(stderr, "CORE_TEST_REDIS and CORE_TEST_MQTT are needed\n");
    return 1;
  }
  logger::Default().SetLevel(2);
  bench_chain::ServedChain chain("realtime_fanout_bench", "rtbench", 2,
                                 {"路由", "设置", "操作日志写入", "设置接口", "请求检查", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储",
                                  "部门记录读取", "用户存储", "角色", "部门", "数据权限", "实时推送"});
  logger::Default().SetLevel(2);
  const int service_threads = Threads() - 1;  // the main thread aside
  // As many fan-out threads as the service's (one per core the process may run on).
  BareBroadcast bare(bench_mq::TestBroker(), "rtbare", 3, background::UsableCores());
  const int bare_threads = Threads() - 1 - service_threads;
  Bench bench(clients, chain, bare, bench_mq::TestBroker());
  std::this_thread::sleep_for(std::chrono::seconds(1));  // both subscriptions in place

  // Before any round, so that no freed memory of earlier sessions is reused.
  std::printf("idle session: %.1f KiB each (10,000 sessions)\n", bench.IdleSessionKiB(10000));
  const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 3;
  const std::vector<Load> loads = {
      {"tabledata", 1000, 200}, {"data", 1000, 200}, {"tabledata", 10000, 40}, {"data", 10000, 40}};
  std::printf("threads: service %d, bare server %d (3 I/O, its fan-out and its MQTT client's)\n", service_threads, bare_threads);
  std::printf("%-10s %7s %-8s %12s %9s %9s %s\n", "kind", "sockets", "side", "frames/s", "p50 ms", "p99 ms",
              "complete/frames");
  const bool bursts = std::getenv("STREAMS_ONLY") == nullptr;  // STREAMS_ONLY=1: the streams alone
  for (const Load& load : bursts ? loads : std::vector<Load>{}) {
    double service_sum = 0, bare_sum = 0;
    for (int r = 0; r < rounds; ++r) {
      for (bool service : {false, true}) {
        const Figures f = bench.Round(load, service);
        (service ? service_sum : bare_sum) += f.frames_per_s;
        std::printf("%-10s %7zu %-8s %12.0f %9.2f %9.2f %d/%zu\n", load.kind.c_str(), load.sockets,
                    service ? "service" : "bare", f.frames_per_s, f.p50_ms, f.p99_ms, f.complete, f.frames);
        std::fflush(stdout);
      }
    }
    std::printf("%-10s %7zu ratio service/bare %.2f\n", load.kind.c_str(), load.sockets, service_sum / bare_sum);
  }

  // Sustained streams: frames delivered per second while the stream lasts, publish-to-receipt
  // latency, and the sockets that got every message.
  const int seconds = std::getenv("STREAM_SECONDS") ? std::atoi(std::getenv("STREAM_SECONDS")) : 5;
  // STREAM_RATES="50,1000": the rates, messages a second, each to 2,000 sockets.
  std::vector<Stream> streams;
  std::istringstream rates(std::getenv("STREAM_RATES") ? std::getenv("STREAM_RATES") : "50,100,200,1000");
  for (std::string rate; std::getline(rates, rate, ',');) streams.push_back({2000, std::stoi(rate), seconds});
  std::printf("\nsustained \"tabledata\" streams, %d s each\n", seconds);
  std::printf("%-9s %7s %-8s %12s %9s %9s %s\n", "msgs/s", "sockets", "side", "frames/s", "p50 ms", "p99 ms",
              "sockets with every message");
  for (const Stream& stream : streams) {
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
      double bare_fps = 0;
      for (bool service : {false, true}) {
        const Figures f = bench.Sustained(stream, service);
        if (!service) bare_fps = f.frames_per_s;
        if (service && bare_fps > 0) ratios.push_back(f.frames_per_s / bare_fps);
        std::printf("%-9d %7zu %-8s %12.0f %9.2f %9.2f %zu/%zu\n", stream.rate, stream.sockets,
                    service ? "service" : "bare", f.frames_per_s, f.p50_ms, f.p99_ms, f.whole, stream.sockets);
        std::fflush(stdout);
      }
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) {
      std::printf("%-9d %7zu ratio service/bare min %.2f median %.2f max %.2f\n", stream.rate, stream.sockets,
                  ratios.front(), ratios[ratios.size() / 2], ratios.back());
    }
  }
  return 0;
}
