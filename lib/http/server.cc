#include "lib/http/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "lib/http/worker_pool.h"
#include "lib/log/logger.h"

namespace http {

namespace beast = boost::beast;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace server_detail {

// Reads a request body into http::Body, which spills to a temporary file when large.
struct SpoolBody {
  using value_type = http::Body;

  static std::uint64_t size(const value_type& b) { return b.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      try {
        for (auto b : beast::buffers_range_ref(buffers)) {
          body_.Append(std::string_view(static_cast<const char*>(b.data()), b.size()));
          n += b.size();
        }
        ec = {};
      } catch (const std::exception&) {
        ec = make_error_code(boost::system::errc::no_space_on_device);
      }
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

std::string PeerAddress(const tcp::socket& socket) {
  beast::error_code ec;
  tcp::endpoint ep = socket.remote_endpoint(ec);
  if (ec) return {};
  return JoinHostPort(ep.address().to_string(), ep.port());
}

// An answer of the server itself, without a handler: the status and its reason as plain
// text ("503 Service Unavailable").
Response PlainStatus(int status) {
  Response res;
  res.status = status;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.body = std::to_string(status) + " " + std::string(bhttp::obsolete_reason(bhttp::int_to_status(status)));
  return res;
}

}  // namespace server_detail

std::string JoinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

class Session;

struct Server::Core : std::enable_shared_from_this<Server::Core> {
  Core(ServerOptions o, Handler h)
      : options(std::move(o)), handler(std::move(h)), acceptor(io), pool(options.workers, options.queue_limit) {}

  void Accept();
  void Register(const std::shared_ptr<Session>& s);
  void Unregister(Session* s);

  ServerOptions options;
  Handler handler;
  asio::io_context io;
  // Keeps the I/O threads running while a handler works and nothing else is pending
  // (the acceptor is closed while stopping).
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor;
  WorkerPool pool;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::atomic<int> in_flight{0};
  std::mutex mu;
  std::set<std::weak_ptr<Session>, std::owner_less<std::weak_ptr<Session>>> sessions;
  int bound_port = 0;
  bool started = false;
  bool stopped = false;
};

// One connection: reads a request, hands it to the worker pool, writes the answer and
// reads the next while the connection is kept alive. Everything but the handler runs on
// the connection's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Server::Core> core, tcp::socket socket)
      : core_(std::move(core)), stream_(std::move(socket)), timer_(stream_.get_executor()) {
    peer_ = server_detail::PeerAddress(stream_.socket());
    // Writes from a worker stop where the socket's buffer is full instead of waiting
    // for a slow reader; asynchronous operations are not affected.
    beast::error_code ec;
    stream_.socket().non_blocking(true, ec);
  }

  void Start() { asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); }); }

  // Closes the connection when it is waiting for a request; one that is serving closes
  // after its answer.
  void CloseIfIdle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      std::lock_guard lock(self->idle_mu_);
      if (!self->busy_) self->Close();
    });
  }

  // Called from Stop() once the I/O threads have ended.
  void ForceClose() {
    beast::error_code ec;
    stream_.socket().close(ec);
  }

 private:
  void ReadHeader() {
    head_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->options.header_limit));
    parser_->body_limit(core_->options.body_limit);
    parser_->get().body() = http::Body(core_->options.body_memory_limit);
    stream_.expires_after(core_->options.idle_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return ReadFailed(ec);
    busy_ = true;
    auto& req = parser_->get();
    if (beast::iequals(req[bhttp::field::expect], "100-continue")) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, req.version());
      bhttp::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    // A request without a body (most GETs) is complete with its header; a read would
    // only queue its completion once more.
    if (parser_->is_done()) return OnRead({});
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void ReadFailed(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::eof) {
      return Close();
    }
    // A request we cannot read is answered plainly and the connection closed.
    int status = 400;
    if (ec == bhttp::error::header_limit) status = 431;
    if (ec == bhttp::error::body_limit) status = 413;
    keep_alive_ = false;
    busy_ = true;
    Write(server_detail::PlainStatus(status));
  }

  void OnRead(beast::error_code ec) {
    if (ec) return ReadFailed(ec);
    stream_.expires_never();
    auto msg = parser_->release();
    keep_alive_ = msg.keep_alive() && !core_->stopping;
    auto request = std::make_shared<Request>();
    try {
      request->method = std::string(msg.method_string());
      request->SetTarget(std::string(msg.target()));
    } catch (const std::exception&) {
      return ReadFailed(bhttp::error::bad_target);
    }
    request->version = msg.version();
    for (const auto& f : msg) request->headers.Add(std::string(f.name_string()), std::string(f.value()));
    request->body = std::move(msg.body());
    request->remote_addr = peer_;
    head_ = request->method == "HEAD";

    ++serial_;
    const uint64_t serial = serial_;
    auto timeout = core_->options.request_timeout;
    if (timeout.count() > 0) {
      timer_.expires_after(timeout);
      timer_.async_wait([self = shared_from_this(), serial](beast::error_code ec) {
        if (!ec) self->OnTimeout(serial);
      });
    }
    ++core_->in_flight;
    auto job = [self = shared_from_this(), request, serial, timeout] {
      Context c(*request);
      if (timeout.count() > 0) c.SetDeadline(std::chrono::steady_clock::now() + timeout);
      try {
        self->core_->handler(c);
      } catch (const std::exception& e) {
        // The recovery middleware answers faults inside the chain; this only catches
        // faults of the outermost layer.
        logger::Errorf("[panic]: %s", e.what());
        c.response() = Response{};
        c.Data(500, "text/plain; charset=utf-8", "500 Internal Server Error");
      } catch (...) {
        c.response() = Response{};
        c.Data(500, "text/plain; charset=utf-8", "500 Internal Server Error");
      }
      self->OnHandled(serial, std::move(c.response()));
    };
    if (!core_->pool.Submit(std::move(job))) {
      --core_->in_flight;
      timer_.cancel();
      keep_alive_ = false;
      Write(server_detail::PlainStatus(503));
    }
  }

  // The request's answer belongs to whoever claims it first: the handler's worker or the
  // time limit on the strand.
  bool ClaimAnswer(uint64_t serial) { return answered_.exchange(serial) != serial; }

  void OnTimeout(uint64_t serial) {
    if (serial != serial_ || !ClaimAnswer(serial)) return;
    // The handler goes on in its thread; its answer is dropped and the connection closes.
    Response res;
    res.status = 503;
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
    res.body = R"({"code":503,"detail":"context deadline exceeded","field":"","message":"context deadline exceeded"})";
    keep_alive_ = false;
    Write(std::move(res));
  }

  // Runs on the worker once the handler is done. Having claimed the answer, the worker
  // owns the connection until it hands it back: the strand has nothing of it pending
  // (the request timer is cancelled, the stream has no operation and no expiry), so the
  // worker writes a small answer itself and starts reading the next request. That saves
  // a hop to an I/O thread per request. Files, answers that do not fit the socket's
  // buffer at once and everything while stopping go through the strand as before.
  void OnHandled(uint64_t serial, Response res) {
    if (!ClaimAnswer(serial)) {
      --core_->in_flight;  // already answered by the timeout
      return;
    }
    timer_.cancel();
    if (core_->stopping || !res.file_path.empty()) return HandBack(std::move(res));
    auto m = std::make_shared<bhttp::response<bhttp::string_body>>();
    Prepare(*m, res, res.body.size());
    if (!head_) m->body() = std::move(res.body);
    auto sr = std::make_shared<bhttp::response_serializer<bhttp::string_body>>(*m);
    if (head_) sr->split(true);
    beast::error_code ec;
    if (head_) {
      bhttp::write_header(stream_.socket(), *sr, ec);
    } else {
      bhttp::write(stream_.socket(), *sr, ec);
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      // The rest goes out from the strand; the serializer keeps its place.
      asio::post(stream_.get_executor(), [self = shared_from_this(), m, sr] { self->Send(m, sr); });
      --core_->in_flight;
      return;
    }
    {
      std::lock_guard lock(idle_mu_);
      if (ec || !keep_alive_) {
        Close();
      } else {
        busy_ = false;
        ReadHeader();
      }
    }
    --core_->in_flight;
  }

  // Writes the answer from the strand.
  void HandBack(Response res) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), res = std::move(res)]() mutable {
      --self->core_->in_flight;
      if (self->core_->stopping) self->keep_alive_ = false;
      self->Write(std::move(res));
    });
  }

  template <class Message>
  void Prepare(Message& m, const Response& res, std::uint64_t length) {
    m.version(11);
    m.result(static_cast<unsigned>(res.status));
    for (const auto& [k, v] : res.headers.fields()) m.insert(k, v);
    m.keep_alive(keep_alive_);
    if (res.status >= 200 && res.status != 204 && res.status != 304) m.content_length(length);
  }

  void Write(Response res) {
    if (!res.file_path.empty()) {
      beast::error_code ec;
      bhttp::file_body::value_type file;
      file.open(res.file_path.c_str(), beast::file_mode::scan, ec);
      if (!ec) {
        auto m = std::make_shared<bhttp::response<bhttp::file_body>>();
        std::uint64_t size = file.size();
        Prepare(*m, res, size);
        if (!head_) m->body() = std::move(file);
        return Send(m);
      }
      res.status = 500;
      res.body = "500 Internal Server Error";
    }
    auto m = std::make_shared<bhttp::response<bhttp::string_body>>();
    Prepare(*m, res, res.body.size());
    if (!head_) m->body() = std::move(res.body);
    Send(m);
  }

  template <class Message>
  void Send(std::shared_ptr<Message> m) {
    auto sr = std::make_shared<bhttp::response_serializer<typename Message::body_type>>(*m);
    if (head_) sr->split(true);
    Send(std::move(m), std::move(sr));
  }

  template <class Message, class Serializer>
  void Send(std::shared_ptr<Message> m, std::shared_ptr<Serializer> sr) {
    stream_.expires_after(core_->options.idle_timeout);
    auto done = [self = shared_from_this(), m, sr](beast::error_code ec, std::size_t) { self->OnWritten(ec); };
    if (head_) {
      bhttp::async_write_header(stream_, *sr, std::move(done));
    } else {
      bhttp::async_write(stream_, *sr, std::move(done));
    }
  }

  void OnWritten(beast::error_code ec) {
    busy_ = false;
    if (ec || !keep_alive_ || core_->stopping) return Close();
    ReadHeader();
  }

  void Close() {
    beast::error_code ec;
    timer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
    core_->Unregister(this);
  }

  std::shared_ptr<Server::Core> core_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<server_detail::SpoolBody>> parser_;
  std::string peer_;
  bool keep_alive_ = true;
  // Serving a request (from its header to its answer). A worker that goes back to reading
  // holds idle_mu_ while it does, so that a stop's close of idle connections waits.
  std::atomic<bool> busy_{false};
  std::mutex idle_mu_;
  bool head_ = false;
  uint64_t serial_ = 0;
  std::atomic<uint64_t> answered_{0};
};

void Server::Core::Register(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu);
  sessions.insert(s);
}

void Server::Core::Unregister(Session* s) {
  std::lock_guard lock(mu);
  std::erase_if(sessions, [&](const std::weak_ptr<Session>& w) {
    auto p = w.lock();
    return !p || p.get() == s;
  });
}

void Server::Core::Accept() {
  acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (self->stopping || ec == asio::error::operation_aborted) return;
      logger::Errorf("接受连接失败：%s", ec.message());
    } else {
      auto s = std::make_shared<Session>(self, std::move(socket));
      self->Register(s);
      s->Start();
    }
    if (!self->stopping) self->Accept();
  });
}

Server::Server(ServerOptions options, Handler handler)
    : core_(std::make_shared<Core>(std::move(options), std::move(handler))) {}

Server::~Server() { Stop(); }

void Server::Start() {
  auto& c = *core_;
  if (c.started) return;
  beast::error_code ec;
  auto address = asio::ip::make_address(c.options.host.empty() ? "0.0.0.0" : c.options.host, ec);
  if (ec) throw std::runtime_error("listen " + JoinHostPort(c.options.host, c.options.port) + ": " + ec.message());
  tcp::endpoint ep(address, static_cast<unsigned short>(c.options.port));
  c.acceptor.open(ep.protocol(), ec);
  if (!ec) c.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) c.acceptor.bind(ep, ec);
  if (!ec) c.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("listen tcp " + JoinHostPort(c.options.host, c.options.port) + ": " + ec.message());
  c.bound_port = c.acceptor.local_endpoint().port();
  c.started = true;
  c.Accept();
  size_t n = std::max<size_t>(1, c.options.io_threads);
  for (size_t i = 0; i < n; ++i) c.threads.emplace_back([core = core_] { core->io.run(); });
}

void Server::Stop() {
  auto& c = *core_;
  if (!c.started || c.stopped) return;
  c.stopped = true;
  c.stopping = true;
  asio::post(c.io, [core = core_] {
    beast::error_code ec;
    core->acceptor.close(ec);
  });
  auto close_idle = [&] {
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(c.mu);
      for (auto& w : c.sessions) {
        if (auto s = w.lock()) live.push_back(std::move(s));
      }
    }
    for (auto& s : live) s->CloseIfIdle();
  };
  close_idle();
  // Running requests get the grace period to finish and write their answers.
  auto deadline = std::chrono::steady_clock::now() + c.options.shutdown_grace;
  while (c.in_flight > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close_idle();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.work.reset();
  c.io.stop();
  for (auto& t : c.threads) t.join();
  c.threads.clear();
  // Connections still serving after the grace period are cut.
  std::vector<std::shared_ptr<Session>> rest;
  {
    std::lock_guard lock(c.mu);
    for (auto& w : c.sessions) {
      if (auto s = w.lock()) rest.push_back(std::move(s));
    }
  }
  for (auto& s : rest) s->ForceClose();
  c.pool.Stop(std::chrono::milliseconds(100));
}

int Server::port() const { return core_->bound_port; }

std::string Server::address() const { return JoinHostPort(core_->options.host, core_->bound_port); }

}  // namespace http
