#include "lib/http/websocket_session.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/http/request.h"
#include "lib/http/upgrade_plan.h"
#include "lib/log/logger.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long a closing connection may take to send what is queued and its close frame
// before the socket is cut: a peer that reads nothing never takes them.
constexpr auto kCloseGrace = std::chrono::seconds(5);
// A peer that falls behind for long would fill the log with one line per dropped value.
constexpr auto kDropLogPeriod = std::chrono::minutes(1);

// What the open callback is handed: a handle that does not keep the stream alive, so a
// domain that holds it after the server has gone holds no socket of a finished I/O context.
class ChannelHandle final : public PushChannel {
 public:
  ChannelHandle(std::weak_ptr<PushChannel> impl, std::shared_ptr<const Request> request)
      : impl_(std::move(impl)), request_(std::move(request)) {}
  bool Send(Text text) override {
    auto s = impl_.lock();
    return s && s->Send(std::move(text));
  }
  void Close(uint16_t code, std::string_view reason) override {
    if (auto s = impl_.lock()) s->Close(code, reason);
  }
  void SetQueueLimit(size_t messages) override {
    if (auto s = impl_.lock()) s->SetQueueLimit(messages);
  }
  void OnMessage(std::function<void(std::string_view)> handler) override {
    if (auto s = impl_.lock()) s->OnMessage(std::move(handler));
  }
  void OnClose(std::function<void()> handler) override {
    if (auto s = impl_.lock()) s->OnClose(std::move(handler));
  }
  const Request& request() const override { return *request_; }
  bool closed() const override {
    auto s = impl_.lock();
    return !s || s->closed();
  }
  QueueStats stats() const override {
    auto s = impl_.lock();
    return s ? s->stats() : QueueStats{};
  }

 private:
  std::weak_ptr<PushChannel> impl_;
  std::shared_ptr<const Request> request_;
};

class WebSocketSession final : public PushChannel, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(tcp::socket socket, Request request, UpgradePlan plan)
      : ws_(std::move(socket)), request_(std::make_shared<Request>(std::move(request))), plan_(std::move(plan)),
        queue_limit_(plan_.options.queue_messages), timer_(ws_.get_executor()), cut_timer_(ws_.get_executor()) {
    peer_ = request_->remote_addr;
  }

  void Start() {
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->Guarded([&] { self->Handshake(); }); });
  }

  bool Send(Text text) override {
    if (!text) return false;
    bool start = false;
    uint64_t report = 0;
    {
      std::lock_guard lock(mu_);
      if (closing_) return false;
      // The oldest values make room: a peer that fell behind sees the newest state. A value
      // larger than the byte bound still goes alone.
      const size_t size = text->size();
      while (messages_ > 0 && (messages_ >= std::max<size_t>(1, queue_limit_) || bytes_ + size > plan_.options.queue_bytes)) {
        DropOldestLocked();
      }
      bytes_ += size;
      ++messages_;
      stats_.peak_bytes = std::max(stats_.peak_bytes, bytes_);
      queue_.push_back(Item{std::move(text), Clock::now()});
      start = StartWriting();
      report = DropsToReportLocked();
    }
    if (report > 0) logger::Warnf("Websocket连接[%s]发送队列已满或消息过期，已丢弃%d条消息", peer_, report);
    if (start) Post([](WebSocketSession& s) { s.WriteNext(); });
    return true;
  }

  void Close(uint16_t code, std::string_view reason) override {
    bool start = false;
    {
      std::lock_guard lock(mu_);
      if (closing_) return;
      closing_ = true;
      close_code_ = code;
      close_reason_ = std::string(reason.substr(0, 120));  // a control frame holds 125 bytes
      start = StartWriting();
    }
    Post([start](WebSocketSession& s) {
      if (!s.open_) return s.Finish();
      s.cut_timer_.expires_after(kCloseGrace);
      s.cut_timer_.async_wait([weak = s.weak_from_this()](beast::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->Finish();
      });
      if (start) s.WriteNext();
    });
  }

  void SetQueueLimit(size_t messages) override {
    std::lock_guard lock(mu_);
    queue_limit_ = messages;
  }
  void OnMessage(std::function<void(std::string_view)> handler) override { on_message_ = std::move(handler); }
  void OnClose(std::function<void()> handler) override { on_close_ = std::move(handler); }
  const Request& request() const override { return *request_; }
  bool closed() const override { return finished_; }
  QueueStats stats() const override {
    std::lock_guard lock(mu_);
    return stats_;
  }

 private:
  struct Item {
    Text text;  // null: a ping
    Clock::time_point queued;
  };

  // Under mu_, with at least one value queued: the oldest value leaves (pings stay).
  void DropOldestLocked() {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (!it->text) continue;
      bytes_ -= it->text->size();
      --messages_;
      queue_.erase(it);
      CountDropLocked();
      return;
    }
  }
  void CountDropLocked() {
    ++stats_.dropped;
    ++unreported_drops_;
  }
  // Under mu_: the drops to log now, at most once a period.
  uint64_t DropsToReportLocked() {
    if (unreported_drops_ == 0) return 0;
    const auto now = Clock::now();
    if (drops_logged_ && now - *drops_logged_ < kDropLogPeriod) return 0;
    drops_logged_ = now;
    return std::exchange(unreported_drops_, 0);
  }

  template <class F>
  void Post(F f) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), f = std::move(f)] { self->Guarded([&] { f(*self); }); });
  }

  template <class Step>
  void Guarded(Step&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      logger::Errorf("Websocket连接[%s]处理出错，连接已关闭：%s", peer_, e.what());
      Finish();
    } catch (...) {
      logger::Errorf("Websocket连接[%s]处理出错，连接已关闭：%s", peer_, "unknown exception");
      Finish();
    }
  }

  // Under mu_: whether the caller starts the writer (it is idle and the stream is open).
  bool StartWriting() {
    if (writing_ || !open_) return false;
    writing_ = true;
    return true;
  }

  void Handshake() {
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    ws_.read_message_max(plan_.options.max_message);
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { last_heard_ = Clock::now(); });
    auto& req = handshake_.emplace();
    req.method_string(request_->method);
    req.target(request_->target);
    req.version(request_->version);
    for (const auto& [name, value] : request_->headers.fields()) req.insert(name, value);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      self->Guarded([&] { self->OnAccepted(ec); });
    });
  }

  void OnAccepted(beast::error_code ec) {
    handshake_.reset();
    if (ec) {
      logger::Debugf("Websocket握手失败[%s]：%s", peer_, ec.message());
      return Finish();
    }
    ws_.text(true);
    last_heard_ = last_ping_ = Clock::now();
    bool start = false;
    {
      std::lock_guard lock(mu_);
      open_ = true;
      if (!queue_.empty() || closing_) start = StartWriting();
    }
    // The handle lives as long as the connection: a domain may keep only a weak one.
    handle_ = std::make_shared<ChannelHandle>(weak_from_this(), request_);
    if (plan_.opened) {
      auto opened = std::move(plan_.opened);
      opened(handle_);
    }
    Read();
    ArmTimer();
    if (!start) {
      std::lock_guard lock(mu_);
      start = !queue_.empty() && StartWriting();
    }
    if (start) WriteNext();
  }

  void Read() {
    if (finished_) return;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->Guarded([&] { self->OnRead(ec); });
    });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return Finish();
    last_heard_ = Clock::now();
    const auto data = buffer_.cdata();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    if (on_message_ && !closing_) {
      // The handler may set the next one (a first message answered differently).
      auto handler = std::move(on_message_);
      on_message_ = nullptr;
      handler(text);
      if (!on_message_ && !finished_) on_message_ = std::move(handler);
    }
    buffer_.consume(buffer_.size());
    Read();
  }

  // One timer for the pings and the silence limit: it wakes at whichever comes first.
  void ArmTimer() {
    if (finished_) return;
    const auto ping_at = last_ping_ + plan_.options.ping_interval;
    const auto silent_at = last_heard_.load() + plan_.options.silence_limit;
    auto at = std::min(ping_at, silent_at);
    if (write_began_) at = std::min(at, *write_began_ + plan_.options.stall_limit);
    timer_.expires_at(at);
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->Guarded([&] { self->OnTimer(); });
    });
  }

  void OnTimer() {
    if (finished_) return;
    const auto now = Clock::now();
    if (now - last_heard_.load() >= plan_.options.silence_limit) {
      logger::Debugf("Websocket连接[%s]长时间无消息，连接已关闭", peer_);
      return Finish();
    }
    if (write_began_ && now - *write_began_ >= plan_.options.stall_limit) {
      logger::Debugf("Websocket连接[%s]长时间未接收数据，连接已关闭", peer_);
      return Finish();
    }
    if (now - last_ping_ >= plan_.options.ping_interval) {
      last_ping_ = now;
      bool start = false;
      {
        std::lock_guard lock(mu_);
        if (!closing_) {
          queue_.push_back(Item{nullptr, now});
          start = StartWriting();
        }
      }
      if (start) WriteNext();
    }
    ArmTimer();
  }

  void WriteNext() {
    if (finished_) return;
    std::optional<Item> item;
    bool send_close = false;
    uint64_t report = 0;
    {
      std::lock_guard lock(mu_);
      const auto stale_before = Clock::now() - plan_.options.max_value_age;
      while (!item && !queue_.empty()) {
        Item next = std::move(queue_.front());
        queue_.pop_front();
        if (next.text) {
          bytes_ -= next.text->size();
          --messages_;
          if (next.queued < stale_before) {  // waited past its age: the peer sees fresher values only
            CountDropLocked();
            continue;
          }
          ++stats_.sent;
        }
        item = std::move(next);
      }
      if (!item) {
        if (closing_ && !close_sent_) {
          close_sent_ = send_close = true;  // the writer stays busy: nothing follows the close
        } else {
          writing_ = false;
          report = DropsToReportLocked();
        }
      }
    }
    if (!item && !send_close) {
      write_began_.reset();
      if (report > 0) logger::Warnf("Websocket连接[%s]发送队列已满或消息过期，已丢弃%d条消息", peer_, report);
      return;
    }
    const bool was_idle = !write_began_;
    write_began_ = Clock::now();
    if (was_idle) ArmTimer();  // the stall limit counts from now
    auto self = shared_from_this();
    if (send_close) {
      ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(close_code_), close_reason_), [self](beast::error_code ec) {
        if (ec) self->Finish();  // else the read ends with the peer's answer, or the cut
      });
      return;
    }
    if (!item->text) {
      ws_.async_ping({}, [self](beast::error_code ec) {
        self->Guarded([&] { ec ? self->Finish() : self->WriteNext(); });
      });
      return;
    }
    ws_.async_write(asio::buffer(*item->text), [self, text = item->text](beast::error_code ec, std::size_t) {
      self->Guarded([&] { ec ? self->Finish() : self->WriteNext(); });
    });
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      queue_.clear();
      bytes_ = messages_ = 0;
    }
    timer_.cancel();
    cut_timer_.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close(ec);
    on_message_ = nullptr;
    if (auto done = std::move(on_close_)) {
      on_close_ = nullptr;
      try {
        done();
      } catch (const std::exception& e) {
        logger::Errorf("Websocket连接[%s]结束处理出错：%s", peer_, e.what());
      }
    }
  }

  websocket::stream<tcp::socket> ws_;
  std::shared_ptr<const Request> request_;
  UpgradePlan plan_;
  std::optional<bhttp::request<bhttp::empty_body>> handshake_;
  std::shared_ptr<PushChannel> handle_;
  beast::flat_buffer buffer_;
  std::string peer_;

  mutable std::mutex mu_;  // the queue, its counts and the closing state, reached from any thread
  std::deque<Item> queue_;
  size_t queue_limit_;
  size_t messages_ = 0, bytes_ = 0;
  QueueStats stats_;
  uint64_t unreported_drops_ = 0;
  std::optional<Clock::time_point> drops_logged_;
  bool writing_ = false;
  bool open_ = false;
  bool closing_ = false;
  uint16_t close_code_ = kCloseNormal;
  std::string close_reason_;

  // On the strand only.
  bool close_sent_ = false;  // under mu_
  std::atomic<bool> finished_{false};
  asio::steady_timer timer_, cut_timer_;
  std::atomic<Clock::time_point> last_heard_{};
  Clock::time_point last_ping_{};
  // When the write in progress began; none while the writer is idle.
  std::optional<Clock::time_point> write_began_;
  std::function<void(std::string_view)> on_message_;
  std::function<void()> on_close_;
};

}  // namespace

std::shared_ptr<PushChannel> StartWebSocket(tcp::socket socket, Request request, UpgradePlan plan) {
  auto session = std::make_shared<WebSocketSession>(std::move(socket), std::move(request), std::move(plan));
  session->Start();
  return session;
}

}  // namespace http
