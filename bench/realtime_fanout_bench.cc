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
#include "bench/websocket_clients.h"
#include "lib/background/cores.h"
#include "lib/http/query_escape.h"
#include "lib/log/logger.h"

namespace {

using namespace websocket_clients;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;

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
    const Figures f = Collect(clients_, load.messages);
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
    const Figures f = Collect(clients_, messages, std::chrono::seconds(15));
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
      if (EveryClientHasOne(clients_)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double after = bench_memory::StatusMiB("VmRSS");
    clients_.Ask("close");
    return (after - before) * 1024.0 / double(std::stoul(opened));
  }

  const std::string bare_project_ = "rtbare";

 private:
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
      if (EveryClientHasOne(clients_)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last warm-up frames in
    clients_.Ask("reset");
    return idle_fds;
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
