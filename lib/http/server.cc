#include "lib/http/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "lib/context/after_answer.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/http/memory_return.h"
#include "lib/http/spool_budget.h"
#include "lib/http/stream.h"
#include "lib/http/stream_socket.h"
#include "lib/http/temp_files.h"
#include "lib/http/upgrade_plan.h"
#include "lib/http/websocket_session.h"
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
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      if (!length) return;
      try {
        body_.Expect(*length);
      } catch (const BodyTooLarge&) {
        ec = bhttp::error::body_limit;
      } catch (const std::exception&) {
        ec = make_error_code(boost::system::errc::no_space_on_device);
      }
    }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      try {
        for (auto b : beast::buffers_range_ref(buffers)) {
          body_.Append(std::string_view(static_cast<const char*>(b.data()), b.size()));
          n += b.size();
        }
        ec = {};
      } catch (const BodyTooLarge&) {
        ec = bhttp::error::body_limit;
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

// The longest field name or value the message's field list can hold; the library throws
// for a longer one, so the parser refuses it first, as it refuses an oversized header.
constexpr std::size_t kMaxFieldSize = std::numeric_limits<std::uint16_t>::max() - 2;

// The request parser with the field bound checked before the field is stored. Trailer
// fields pass here too.
class RequestParser : public bhttp::request_parser<SpoolBody> {
 private:
  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (name_string.size() > kMaxFieldSize || value.size() > kMaxFieldSize) {
      ec = bhttp::error::header_limit;
      return;
    }
    try {
      get().insert(name, name_string, value);
    } catch (const std::exception&) {
      ec = bhttp::error::header_limit;
    }
  }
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

// Servers of this process that have started and not yet stopped: the last to stop
// removes the temporary files that requests still hold.
std::atomic<int> running_servers{0};

// A stretch of an open file as an answer's body: `length` bytes from `offset` (a byte
// range sent from the file at its offset, never read into memory), read through a buffer
// of 64 KiB. Beast's file body reads 4 KiB at a time and each piece costs the connection
// one asynchronous write, which a large file pays for in its throughput.
struct FileStretchBody {
  struct value_type {
    beast::file file;
    std::uint64_t offset = 0, length = 0;
  };
  static std::uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    static constexpr std::size_t kBuffer = std::size_t{64} << 10;

    template <bool isRequest, class Fields>
    writer(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(beast::error_code& ec) {
      ec = {};
      remain_ = body_.length;
      if (remain_ > 0) body_.file.seek(body_.offset, ec);
    }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remain_ == 0) return boost::none;
      if (!buffer_) buffer_ = std::make_unique<char[]>(kBuffer);
      const auto amount = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, kBuffer));
      const std::size_t n = body_.file.read(buffer_.get(), amount, ec);
      if (ec) return boost::none;
      if (n == 0) {
        ec = bhttp::error::short_read;
        return boost::none;
      }
      remain_ -= n;
      return {{const_buffers_type(buffer_.get(), n), remain_ > 0}};
    }

   private:
    value_type& body_;
    std::uint64_t remain_ = 0;
    std::unique_ptr<char[]> buffer_;
  };
};

}  // namespace server_detail

std::string JoinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

class Session;

struct Server::Core : std::enable_shared_from_this<Server::Core> {
  Core(ServerOptions o, Handler h)
      : options(std::move(o)), handler(std::move(h)), acceptor(io), pool(options.workers, options.queue_limit),
        spool(options.spool_limit > 0 ? std::make_shared<SpoolBudget>(options.spool_limit) : nullptr) {}

  void Accept();
  // Serves an accepted connection.
  void Serve(tcp::socket socket);
  // Takes the connections the kernel has completed but nobody accepted yet, then closes
  // the acceptor (see Stop).
  void TakeBacklogAndClose();
  // Connections not yet closed, serving or waiting.
  size_t OpenSessions();
  void RunIo();
  // Whether the calling I/O thread may run a handler itself: not when it is the last one
  // free, so that however long handlers take, one always goes on reading and answering
  // (the handler then goes to the pool). A true is given back with InlineDone.
  bool TakeInline();
  void InlineDone();
  // A true TakeInline, given back (InlineDone) once: at Release or at the end of scope.
  class InlineHold {
   public:
    explicit InlineHold(Core& core) : core_(&core) {}
    ~InlineHold() { Release(); }
    InlineHold(const InlineHold&) = delete;
    InlineHold& operator=(const InlineHold&) = delete;
    void Release() {
      if (core_ != nullptr) std::exchange(core_, nullptr)->InlineDone();
    }

   private:
    Core* core_;
  };
  void AddIoThread();  // under mu
  void Register(const std::shared_ptr<Session>& s);
  void Unregister(Session* s);
  // An upgraded connection, closed with "going away" at Stop.
  void AddChannel(const std::shared_ptr<PushChannel>& channel);
  void CloseChannels();
  size_t OpenChannels();

  ServerOptions options;
  Handler handler;
  asio::io_context io;
  // Keeps the I/O threads running while a handler works and nothing else is pending
  // (the acceptor is closed while stopping).
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor;
  WorkerPool pool;
  std::shared_ptr<SpoolBudget> spool;  // null: no bound
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::atomic<int> in_flight{0};
  std::atomic<int> free_io{0};  // I/O threads not inside a handler
  std::mutex mu;
  std::set<std::weak_ptr<Session>, std::owner_less<std::weak_ptr<Session>>> sessions;
  std::vector<std::weak_ptr<PushChannel>> channels;
  int bound_port = 0;
  bool started = false;
  bool stopped = false;
};

// One connection: reads a request, runs its handler (on the I/O thread while another one
// stays free and the connection's last handler was short, else on the worker pool),
// writes the answer and reads the next while the connection is kept alive. Everything
// but a pooled handler and the time limit runs on the connection's strand. A step that
// throws ends this connection only: it is logged once and the connection closed (Guarded).
//
// The idle limit (reading a request, writing an answer) is a deadline that each step
// moves; one timer per connection, armed at its start, checks it when it fires and is
// set again for the deadline then in force, so a read or write arms no timer of its own.
class Session : public std::enable_shared_from_this<Session> {
  static constexpr std::size_t kIdleBufferSize = 64 * 1024;

 public:
  Session(std::shared_ptr<Server::Core> core, tcp::socket socket)
      : core_(std::move(core)), socket_(std::move(socket)), timer_(core_->io.get_executor()),
        idle_timer_(socket_.get_executor()) {
    peer_ = server_detail::PeerAddress(socket_);
    // Writes from a worker stop where the socket's buffer is full instead of waiting
    // for a slow reader; asynchronous operations are not affected.
    beast::error_code ec;
    socket_.non_blocking(true, ec);
  }

  void Start() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->idle_timer_.expires_after(self->core_->options.idle_timeout);
      self->WaitIdle();
      self->Guarded([&] {
        self->ReadHeader();
        if (self->core_->stopping) self->AwaitRequest();
      });
    });
  }

  // Closes the connection when it is waiting for a request; one that is serving closes
  // after its answer.
  void CloseIfIdle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      std::lock_guard lock(self->idle_mu_);
      if (!self->busy_) self->Close();
    });
  }

  // At the start of a stop. A connection between two requests closes now. One whose request
  // may be on its way (none served yet: the client connected to send one, a balancer
  // often before it learns of the stop; or bytes of the next one already here) gets the
  // first-request window for it and is answered with "Connection: close"; closing it
  // would reset a request already sent. One that is serving closes after its answer.
  void LeaveAtStop() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      std::lock_guard lock(self->idle_mu_);
      if (self->busy_ || self->closed_) return;
      beast::error_code ec;
      if (self->serial_ == 0 || self->buffer_.size() > 0 || self->socket_.available(ec) > 0) {
        return self->Guarded([&] { self->AwaitRequest(); });
      }
      self->Close();
    });
  }

  // Called from Stop() once the I/O threads have ended; the aborted operations then run
  // on the stopping thread and end the session.
  void ForceClose() {
    // A worker sending a produced answer owns the socket: it is only shut down here, which
    // ends the worker's sending, and the worker closes it.
    std::lock_guard lock(stream_mu_);
    beast::error_code ec;
    if (streaming_) {
      socket_.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    timer_.cancel();
    idle_timer_.cancel();
    socket_.close(ec);
  }

 private:
  template <class Step>
  void Guarded(Step&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      Fault(e.what());
    } catch (...) {
      Fault("unknown exception");
    }
  }

  void Fault(std::string_view what) {
    logger::Errorf("HTTP连接[%s]处理出错，连接已关闭：%s", peer_, what);
    keep_alive_ = false;
    busy_ = false;
    Close();
  }

  // The idle timer runs on the strand and holds the connection only while it fires, so a
  // closed connection goes without waiting for it; only Start, AwaitRequest and this touch
  // the timer.
  void WaitIdle() {
    idle_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->Guarded([&] { self->OnIdleTimer(); });
    });
  }

  void OnIdleTimer() {
    if (closed_) return;
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(idle_deadline_));
    // Past the deadline only while this connection waits on its client, never while a
    // handler (on a worker or not) owns it: closing ends the pending read or write.
    if (idle_deadline_ != kNoDeadline && deadline <= now) return Close();
    idle_timer_.expires_at(idle_deadline_ == kNoDeadline ? now + core_->options.idle_timeout : deadline);
    WaitIdle();
  }

  // The client has the idle limit from now to send or take what this connection waits for.
  void ExpireIdleAfter() {
    idle_deadline_ = (std::chrono::steady_clock::now() + core_->options.idle_timeout).time_since_epoch().count();
  }

  // While stopping, a connection waiting for its request gets the first-request window for
  // its header (never more than the idle limit it had); the idle timer then closes it.
  void AwaitRequest() {
    const auto until = std::chrono::steady_clock::now() + core_->options.first_request_window;
    if (idle_deadline_ != kNoDeadline && idle_deadline_ <= until.time_since_epoch().count()) return;
    idle_deadline_ = until.time_since_epoch().count();
    idle_timer_.expires_at(until);
    WaitIdle();
  }

  void ReadHeader() {
    head_ = false;
    // A large header leaves a large buffer; an idle connection keeps only a small one.
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleBufferSize) buffer_.shrink_to_fit();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->options.header_limit));
    parser_->body_limit(core_->options.body_limit);
    parser_->get().body() = http::Body(core_->options.body_memory_limit);
    ExpireIdleAfter();
    bhttp::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->Guarded([&] { self->OnHeader(ec); });
    });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return ReadFailed(ec);
    busy_ = true;
    // A request that came in its window while stopping has the idle limit for its body, as
    // any other; the stop's grace period bounds it.
    if (core_->stopping) ExpireIdleAfter();
    auto& req = parser_->get();
    if (!parser_->is_done() && !BoundBody(req)) return ReadFailed(bhttp::error::body_limit);
    // HTTP/1.0 has no interim answers: its client gets none.
    if (req.version() >= 11 && beast::iequals(req[bhttp::field::expect], "100-continue")) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
      bhttp::async_write(socket_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->Close();
        self->Guarded([&] { self->ReadBody(); });
      });
      return;
    }
    ReadBody();
  }

  // The body's limit for this caller and the spool's bound, set before any of the body is
  // read; false when the announced length is already past them.
  bool BoundBody(bhttp::request<server_detail::SpoolBody>& req) {
    uint64_t limit = core_->options.body_limit;
    if (core_->options.body_limit_of) {
      Request head;
      head.method = std::string(req.method_string());
      try {
        head.SetTarget(std::string(req.target()));
      } catch (const std::exception&) {
        // an unreadable target is answered once the request is read
      }
      for (const auto& f : req) head.headers.Add(std::string(f.name_string()), std::string(f.value()));
      limit = std::min(limit, core_->options.body_limit_of(head));
    }
    http::Body& body = req.body();
    body.Bound(limit, core_->spool);
    if (const auto length = parser_->content_length()) {
      try {
        body.Expect(*length);
      } catch (const BodyTooLarge&) {
        return false;
      } catch (const std::exception&) {
        // no temporary file: the body's reader reports it
      }
    }
    return true;
  }

  void ReadBody() {
    // A request without a body (most GETs) is complete with its header; a read would
    // only queue its completion once more.
    if (parser_->is_done()) return OnRead({});
    // A read takes the buffer's free room (at least 512 bytes): a buffer left the size of a
    // small header would take a large body a few hundred bytes per read and write.
    if (buffer_.capacity() < kIdleBufferSize) buffer_.reserve(kIdleBufferSize);
    bhttp::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->Guarded([&] { self->OnRead(ec); });
    });
  }

  void ReadFailed(beast::error_code ec) {
    parser_.reset();  // a partly read body and its temporary file go now
    if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::eof || ec == bhttp::error::partial_message) {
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
    idle_deadline_ = kNoDeadline;
    auto msg = parser_->release();
    parser_.reset();
    keep_alive_ = msg.keep_alive() && !core_->stopping;
    auto request = std::make_shared<Request>();
    try {
      request->method = std::string(msg.method_string());
      request->SetTarget(std::string(msg.target()));
    } catch (const std::exception&) {
      return ReadFailed(bhttp::error::bad_target);
    }
    request->version = msg.version();
    version_ = msg.version();
    for (const auto& f : msg) request->headers.Add(std::string(f.name_string()), std::string(f.value()));
    request->body = std::move(msg.body());
    request->remote_addr = peer_;
    head_ = request->method == "HEAD";

    const uint64_t serial = ++serial_;
    // One deadline, taken once: the handler sees the same moment the time limit answers at.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (core_->options.request_timeout.count() > 0) {
      std::chrono::seconds limit = core_->options.request_timeout;
      if (core_->options.time_limit_of) {
        if (std::optional<std::chrono::seconds> own = core_->options.time_limit_of(*request)) limit = *own;
      }
      deadline = std::chrono::steady_clock::now() + limit;
      timer_.expires_at(*deadline);
      timer_.async_wait([self = shared_from_this(), serial](beast::error_code ec) {
        if (!ec) self->Guarded([&] { self->OnTimeout(serial); });
      });
    }
    // `hold` is the I/O thread's hold on running a handler (null on a worker): it is given
    // back once the handler has returned and only the answer is left, a write that never
    // waits on the client, so a thread that is only writing counts as free; a produced
    // answer runs its producer here and keeps it.
    // What the handler leaves for after its answer runs once the answer is written or its
    // write failed (ReleaseAfterAnswer); the next request of the connection is read only
    // after that.
    after_answer_ = std::make_shared<ctx::AfterAnswer>();
    auto job = [self = shared_from_this(), request, serial, deadline,
                after = std::weak_ptr<ctx::AfterAnswer>(after_answer_)](Server::Core::InlineHold* hold) {
      Context c(*request);
      c.Set(ctx::kAfterAnswerKey, after);
      if (deadline) c.SetDeadline(*deadline);
      const auto started = std::chrono::steady_clock::now();
      try {
        self->core_->handler(c);
      } catch (const std::exception& e) {
        // The recovery middleware answers faults inside the chain; this only catches
        // faults of the outermost layer.
        logger::Errorf("[panic]: %s", e.what());
        c.response() = server_detail::PlainStatus(500);
      } catch (...) {
        logger::Errorf("[panic]: %s", "unknown exception");
        c.response() = server_detail::PlainStatus(500);
      }
      self->last_handler_ = (std::chrono::steady_clock::now() - started).count();
      // The body's temporary file and its share of the spool's bound go before the
      // answer, so that a client's next request finds them free; a produced answer may
      // still read it.
      if (!c.response().stream) {
        request->body = http::Body();
        if (hold != nullptr) hold->Release();
      }
      self->OnHandled(serial, c);
    };
    ++core_->in_flight;
    // The handler runs here, on the strand: nothing else of this connection waits for the
    // strand meanwhile but the request's time limit, which is off the strand.
    const auto run_inline = [&] {
      Server::Core::InlineHold hold(*core_);
      job(&hold);
    };
    const auto pool_after = core_->options.pool_after;
    const bool to_pool = pool_after.count() > 0 && std::chrono::steady_clock::duration(last_handler_.load()) >= pool_after;
    if (!to_pool && core_->TakeInline()) return run_inline();
    if (core_->pool.Submit([job] { job(nullptr); })) return;
    // A full queue still leaves a free I/O thread to the connection it would have served.
    if (to_pool && core_->TakeInline()) return run_inline();
    --core_->in_flight;
    timer_.cancel();
    keep_alive_ = false;
    Write(server_detail::PlainStatus(503));
  }

  // The request's answer belongs to whoever claims it first: the handler's thread or the
  // time limit. The limit's timer runs off the strand, since an inline handler holds the
  // strand; what it touches before its claim is atomic, and once it has claimed, the
  // handler's side leaves the connection alone.
  bool ClaimAnswer(uint64_t serial) { return answered_.exchange(serial) != serial; }

  void OnTimeout(uint64_t serial) {
    if (serial != serial_.load() || !ClaimAnswer(serial)) return;
    // The handler goes on in its thread; its answer is dropped and the connection closes.
    Response res;
    res.status = 503;
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
    res.body = R"({"code":503,"detail":"context deadline exceeded","field":"","message":"context deadline exceeded"})";
    keep_alive_ = false;
    Write(std::move(res));
  }

  // Runs on the handler's thread (a worker, or the I/O thread that ran it) once the
  // handler is done. Having claimed the answer, that thread owns the connection until it
  // hands it back: the strand has nothing of it pending (the request timer is cancelled,
  // the stream has no operation and no expiry), so it writes a small answer itself and
  // starts reading the next request. That saves a worker's hop back to an I/O thread. Files, answers that do not fit the socket's
  // buffer at once, answers the wire cannot carry and everything while stopping go
  // through the strand.
  void OnHandled(uint64_t serial, Context& c) {
    if (!ClaimAnswer(serial)) {
      --core_->in_flight;  // already answered by the timeout
      return;
    }
    timer_.cancel();
    if (c.response().stream) return Stream(c);
    if (c.response().upgrade) return Upgrade(c);
    Answer(std::move(c.response()));
  }

  // Hands the socket to a websocket session: the connection leaves the keep-alive loop and
  // gives back its buffers. While stopping, the handshake is refused instead.
  void Upgrade(Context& c) {
    std::shared_ptr<UpgradePlan> plan = std::move(c.response().upgrade);
    if (core_->stopping) {
      keep_alive_ = false;
      return HandBack(server_detail::PlainStatus(503));
    }
    Request request;
    request.method = c.request().method;
    request.SetTarget(c.request().target);
    request.version = c.request().version;
    request.headers = c.request().headers;
    request.remote_addr = c.request().remote_addr;
    asio::post(socket_.get_executor(), [self = shared_from_this(), plan, request = std::move(request)]() mutable {
      --self->core_->in_flight;
      self->Guarded([&] {
        {
          std::lock_guard lock(self->idle_mu_);
          self->closed_ = true;
          self->busy_ = false;
        }
        self->timer_.cancel();
        self->idle_timer_.cancel();
        self->buffer_ = beast::flat_buffer();
        auto channel = StartWebSocket(std::move(self->socket_), std::move(request), std::move(*plan));
        self->ReleaseAfterAnswer();
        self->core_->AddChannel(channel);
        self->core_->Unregister(self.get());
      });
    });
  }

  // Writes a claimed answer from the worker (see OnHandled).
  void Answer(Response res) {
    if (core_->stopping || !res.file_path.empty()) return HandBack(std::move(res));
    auto m = std::make_shared<bhttp::response<bhttp::string_body>>();
    if (!Prepare(*m, res, res.body.size())) return HandBack(std::move(res));
    if (!head_) m->body() = std::move(res.body);
    auto sr = std::make_shared<bhttp::response_serializer<bhttp::string_body>>(*m);
    if (head_) sr->split(true);
    beast::error_code ec;
    if (head_) {
      bhttp::write_header(socket_, *sr, ec);
    } else {
      bhttp::write(socket_, *sr, ec);
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      // The rest goes out from the strand; the serializer keeps its place.
      asio::post(socket_.get_executor(), [self = shared_from_this(), m, sr] { self->Guarded([&] { self->Send(m, sr); }); });
      --core_->in_flight;
      return;
    }
    ReleaseAfterAnswer();
    {
      // A stop that began during the write saw this connection busy and left it to close here.
      std::lock_guard lock(idle_mu_);
      if (ec || !keep_alive_ || core_->stopping) {
        Close();
      } else {
        busy_ = false;
        Guarded([&] { ReadHeader(); });
      }
    }
    --core_->in_flight;
  }

  // Runs the answer's producer on the worker, which owns the connection as in OnHandled,
  // and sends its pieces as they come. The connection goes on to the next request only
  // when every byte went out; a failure after the first byte closes it without the last
  // chunk, one before answers 500.
  void Stream(Context& c) {
    Response& res = c.response();
    const std::shared_ptr<StreamBody> body = std::move(res.stream);
    if (core_->stopping) keep_alive_ = false;
    using Framing = SocketStreamOut::Framing;
    Framing framing = Framing::kChunked;
    if (body->length()) {
      framing = Framing::kLength;
    } else if (version_ < 11) {
      framing = Framing::kPlain;  // HTTP/1.0 knows no chunks: the close ends the body
      keep_alive_ = false;
    }
    const bool bodiless = head_ || res.status < 200 || res.status == 204 || res.status == 304;
    std::string head;
    try {
      head = StreamHead(res, framing, body->length());
    } catch (const std::exception& e) {
      logger::Errorf("HTTP应答[%d]的头部无法发送，改为500：%s", res.status, e.what());
      return Answer(server_detail::PlainStatus(500));
    }
    {
      std::lock_guard lock(stream_mu_);
      streaming_ = true;
    }
    SocketStreamOut out(socket_.native_handle(), std::move(head), bodiless ? Framing::kPlain : framing,
                        body->length(),
                        core_->options.idle_timeout);
    bool complete = false;
    std::exception_ptr fault;
    try {
      if (bodiless) {
        out.End();
      } else {
        body->Produce(out);
        out.End();
      }
      complete = true;
    } catch (const StreamCut& e) {
      logger::Warnf("HTTP连接[%s]的流式应答已中断：%s", peer_, e.what());
    } catch (...) {
      fault = std::current_exception();
      logger::Errorf("HTTP连接[%s]的流式应答出错：%s", peer_, errors::Text(fault));
    }
    body->Finish(complete);
    if (!fault || out.Started()) ReleaseAfterAnswer();
    if (fault && !out.Started()) {
      {
        std::lock_guard lock(stream_mu_);
        streaming_ = false;
      }
      // Nothing went out yet: the client gets the error answer instead.
      c.response() = Response{};
      ResError(c, errors::ErrInternalServer);
      keep_alive_ = false;
      return Answer(std::move(c.response()));
    }
    std::scoped_lock lock(idle_mu_, stream_mu_);
    streaming_ = false;
    if (!complete || !keep_alive_ || core_->stopping) {
      Close();
    } else {
      busy_ = false;
      Guarded([&] { ReadHeader(); });
    }
    --core_->in_flight;
  }

  // The status line and header of a produced answer, as the wire carries them.
  std::string StreamHead(const Response& res, SocketStreamOut::Framing framing, std::optional<uint64_t> length) {
    bhttp::response<bhttp::empty_body> m;
    if (!PrepareHead(m, res)) throw std::runtime_error("header");
    if (framing == SocketStreamOut::Framing::kLength) m.content_length(*length);
    if (framing == SocketStreamOut::Framing::kChunked) m.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> sr(m);
    sr.split(true);
    std::string text;
    beast::error_code ec;
    while (!sr.is_header_done()) {
      sr.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (auto b : beast::buffers_range_ref(buffers)) text.append(static_cast<const char*>(b.data()), b.size());
        sr.consume(beast::buffer_bytes(buffers));
      });
      if (ec) throw std::runtime_error(ec.message());
    }
    return text;
  }

  // Writes the answer from the strand.
  void HandBack(Response res) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), res = std::move(res)]() mutable {
      --self->core_->in_flight;
      if (self->core_->stopping) self->keep_alive_ = false;
      self->Guarded([&] { self->Write(std::move(res)); });
    });
  }

  // False when the answer's header cannot go on the wire (a field over the bound the
  // library holds, a status out of range); the message is then left unusable.
  template <class Message>
  bool Prepare(Message& m, const Response& res, std::uint64_t length) {
    if (!PrepareHead(m, res)) return false;
    if (res.status >= 200 && res.status != 204 && res.status != 304) m.content_length(length);
    return true;
  }

  template <class Message>
  bool PrepareHead(Message& m, const Response& res) {
    if (res.status < 100 || res.status > 999) return false;
    // A line break in a field (a file name taken from the request) would end the field
    // and let the text after it write fields or an answer of its own; NUL ends it early.
    static constexpr std::string_view kBreaks("\r\n\0", 3);
    const auto breaks_line = [](std::string_view text) { return text.find_first_of(kBreaks) != text.npos; };
    try {
      m.version(11);
      m.result(static_cast<unsigned>(res.status));
      for (const auto& [k, v] : res.headers.fields()) {
        if (breaks_line(k) || breaks_line(v)) return false;
        m.insert(k, v);
      }
      m.keep_alive(keep_alive_);
    } catch (const std::length_error&) {
      return false;
    }
    return true;
  }

  void Write(Response res) {
    if (!res.file_path.empty()) {
      beast::error_code ec;
      server_detail::FileStretchBody::value_type stretch;
      stretch.file.open(res.file_path.c_str(), beast::file_mode::scan, ec);
      if (!ec && res.file_length >= 0) {
        stretch.offset = res.file_offset;
        stretch.length = static_cast<std::uint64_t>(res.file_length);
      } else if (!ec) {
        stretch.length = stretch.file.size(ec);
      }
      if (!ec) {
        auto m = std::make_shared<bhttp::response<server_detail::FileStretchBody>>();
        if (Prepare(*m, res, stretch.length)) {
          if (!head_) m->body() = std::move(stretch);
          return Send(m);
        }
      }
      logger::Errorf("HTTP应答文件[%s]无法发送：%s", res.file_path, ec ? ec.message() : std::string("header"));
      res = server_detail::PlainStatus(500);
    }
    auto m = std::make_shared<bhttp::response<bhttp::string_body>>();
    if (!Prepare(*m, res, res.body.size())) {
      logger::Errorf("HTTP应答[%d]的头部无法发送，改为500", res.status);
      res = server_detail::PlainStatus(500);
      m = std::make_shared<bhttp::response<bhttp::string_body>>();
      Prepare(*m, res, res.body.size());
    }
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
    ExpireIdleAfter();
    auto done = [self = shared_from_this(), m, sr](beast::error_code ec, std::size_t) {
      self->Guarded([&] { self->OnWritten(ec); });
    };
    if (head_) {
      bhttp::async_write_header(socket_, *sr, std::move(done));
    } else {
      bhttp::async_write(socket_, *sr, std::move(done));
    }
  }

  void OnWritten(beast::error_code ec) {
    ReleaseAfterAnswer();
    busy_ = false;
    if (ec || !keep_alive_ || core_->stopping) return Close();
    ReadHeader();
  }

  // Runs what the request's handler left for after its answer (the answer is out, or its
  // write failed), on the thread that finished the write.
  void ReleaseAfterAnswer() {
    if (std::shared_ptr<ctx::AfterAnswer> hook = std::exchange(after_answer_, nullptr)) hook->Release();
  }

  void Close() {
    beast::error_code ec;
    closed_ = true;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
    core_->Unregister(this);
  }

  static constexpr std::chrono::steady_clock::rep kNoDeadline = std::numeric_limits<std::chrono::steady_clock::rep>::max();

  std::shared_ptr<Server::Core> core_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  asio::steady_timer idle_timer_;
  // In steady-clock ticks; kNoDeadline while a handler owns the connection.
  std::atomic<std::chrono::steady_clock::rep> idle_deadline_{kNoDeadline};
  std::atomic<bool> closed_{false};
  beast::flat_buffer buffer_;
  std::optional<server_detail::RequestParser> parser_;
  std::string peer_;
  bool keep_alive_ = true;
  // Serving a request (from its header to its answer). A worker that goes back to reading
  // holds idle_mu_ while it does, so that a stop's close of idle connections waits.
  std::atomic<bool> busy_{false};
  std::mutex idle_mu_;
  bool head_ = false;
  unsigned version_ = 11;
  // Set while a worker sends a produced answer (Stream); guarded by stream_mu_.
  bool streaming_ = false;
  std::mutex stream_mu_;
  std::atomic<uint64_t> serial_{0};
  std::atomic<uint64_t> answered_{0};
  // The hook of the request being served; set when it is read, released once its answer
  // is out (the handler's thread, or the strand's after an asynchronous write).
  std::shared_ptr<ctx::AfterAnswer> after_answer_;
  // How long this connection's last handler ran, in steady-clock ticks (see pool_after).
  std::atomic<std::chrono::steady_clock::rep> last_handler_{0};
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

void Server::Core::AddChannel(const std::shared_ptr<PushChannel>& channel) {
  std::lock_guard lock(mu);
  std::erase_if(channels, [](const std::weak_ptr<PushChannel>& w) { return w.expired(); });
  channels.push_back(channel);
}

void Server::Core::CloseChannels() {
  std::vector<std::shared_ptr<PushChannel>> open;
  {
    std::lock_guard lock(mu);
    for (auto& w : channels) {
      if (auto ch = w.lock()) open.push_back(std::move(ch));
    }
  }
  for (auto& ch : open) ch->Close(kCloseGoingAway, "going away");
}

size_t Server::Core::OpenChannels() {
  std::lock_guard lock(mu);
  size_t n = 0;
  for (auto& w : channels) {
    if (auto ch = w.lock(); ch && !ch->closed()) ++n;
  }
  return n;
}

bool Server::Core::TakeInline() {
  if (free_io.fetch_sub(1) > 1) return true;
  InlineDone();
  return false;
}

void Server::Core::InlineDone() {
  ++free_io;
}

void Server::Core::AddIoThread() {
  ++free_io;
  threads.emplace_back([core = shared_from_this()] { core->RunIo(); });
}

void Server::Core::RunIo() {
  // A connection's steps catch their own faults; this is the last guard, so that an I/O
  // thread never ends on one.
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      logger::Errorf("HTTP服务I/O线程处理出错：%s", e.what());
    } catch (...) {
      logger::Errorf("HTTP服务I/O线程处理出错：%s", "unknown exception");
    }
  }
}

void Server::Core::Accept() {
  acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (self->stopping || ec == asio::error::operation_aborted) return;
      logger::Errorf("接受连接失败：%s", ec.message());
    } else {
      // A connection that cannot be set up is dropped; the accepting goes on regardless.
      try {
        self->Serve(std::move(socket));
      } catch (const std::exception& e) {
        logger::Errorf("接受连接失败：%s", e.what());
      }
    }
    if (!self->stopping) self->Accept();
  });
}

void Server::Core::Serve(tcp::socket socket) {
  auto s = std::make_shared<Session>(shared_from_this(), std::move(socket));
  Register(s);
  s->Start();
}

void Server::Core::TakeBacklogAndClose() {
  beast::error_code ec;
  if (acceptor.is_open()) {
    const auto protocol = acceptor.local_endpoint(ec).protocol();
    const int fd = acceptor.native_handle();
    // Never wait here: only what is already queued is taken.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
      const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
      if (conn < 0) break;  // none left
      tcp::socket socket(asio::make_strand(io));
      socket.assign(protocol, conn, ec);
      if (ec) {
        ::close(conn);
        continue;
      }
      try {
        Serve(std::move(socket));
      } catch (const std::exception& e) {
        logger::Errorf("接受连接失败：%s", e.what());
      }
    }
  }
  acceptor.close(ec);
}

size_t Server::Core::OpenSessions() {
  std::lock_guard lock(mu);
  return static_cast<size_t>(std::count_if(sessions.begin(), sessions.end(), [](const auto& w) { return !w.expired(); }));
}

Server::Server(ServerOptions options, Handler handler)
    : core_(std::make_shared<Core>(std::move(options), std::move(handler))) {}

Server::~Server() { Stop(); }

void Server::Start() {
  auto& c = *core_;
  if (c.started) return;
  ReturnLargeBlocks();
  if (size_t stale = RemoveStaleTempFiles(); stale > 0) {
    logger::Infof("已删除上次运行遗留的临时文件%d个", stale);
  }
  if (!c.options.listen) {
    c.started = true;
    ++server_detail::running_servers;
    StartThreads();
    return;
  }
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
  ++server_detail::running_servers;
  c.Accept();
  StartThreads();
}

void Server::StartThreads() {
  size_t n = std::max<size_t>(1, core_->options.io_threads);
  std::lock_guard lock(core_->mu);
  for (size_t i = 0; i < n; ++i) core_->AddIoThread();
}

void Server::Adopt(int fd) {
  auto& c = *core_;
  tcp::socket socket(asio::make_strand(c.io));
  beast::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    throw std::runtime_error("adopt connection: " + ec.message());
  }
  c.Serve(std::move(socket));
}

void Server::Stop() {
  auto& c = *core_;
  if (!c.started || c.stopped) return;
  c.stopped = true;
  c.stopping = true;
  // New connections are refused from here on (a balancer sends their requests elsewhere);
  // those already completed are taken, since closing the acceptor would reset them.
  asio::post(c.io, [core = core_] { core->TakeBacklogAndClose(); });
  const auto live_sessions = [&] {
    std::vector<std::shared_ptr<Session>> live;
    std::lock_guard lock(c.mu);
    for (auto& w : c.sessions) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
    return live;
  };
  for (auto& s : live_sessions()) s->LeaveAtStop();
  c.CloseChannels();
  // The channels' close frames go out and their peers answer, within a short bound.
  const auto closing_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (c.OpenChannels() > 0 && std::chrono::steady_clock::now() < closing_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Running requests get the grace period to finish and write their answers, and so do
  // the requests that come in their window; every connection closes itself after its answer.
  auto deadline = std::chrono::steady_clock::now() + c.options.shutdown_grace;
  while ((c.in_flight > 0 || c.OpenSessions() > 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& s : live_sessions()) s->CloseIfIdle();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.work.reset();
  c.io.stop();
  // An I/O thread still inside a handler that overstayed the grace period is left to end
  // on its own, as a pool worker is; each holds the core.
  std::vector<std::thread> io_threads;
  {
    std::lock_guard lock(c.mu);
    io_threads.swap(c.threads);
  }
  const bool handlers_running = c.free_io < static_cast<int>(io_threads.size());
  for (auto& t : io_threads) {
    if (handlers_running) {
      t.detach();
    } else {
      t.join();
    }
  }
  // Connections still serving after the grace period are cut.
  std::vector<std::shared_ptr<Session>> rest = live_sessions();
  for (auto& s : rest) s->ForceClose();
  rest.clear();
  // The aborted operations end their sessions here, which drops what they still hold
  // (a half-read body and its temporary file) and the sessions' hold on the server.
  c.io.restart();
  try {
    c.io.poll();
  } catch (const std::exception& e) {
    logger::Errorf("HTTP服务停止时处理出错：%s", e.what());
  }
  c.pool.Stop(std::chrono::milliseconds(100));
  // Handlers that overstayed the grace period still hold their files.
  if (--server_detail::running_servers == 0) RemoveAllTempFiles();
}

int Server::port() const { return core_->bound_port; }

std::string Server::address() const { return JoinHostPort(core_->options.host, core_->bound_port); }

}  // namespace http
