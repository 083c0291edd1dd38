#include "lib/mq/rabbitmq_client.h"

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "lib/dial/self_connect.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/mq/delivery.h"
#include "lib/mq/offline_buffer.h"
#include "lib/mq/stop_signal.h"
#include "lib/mq/topic.h"

namespace mq {

std::string RabbitURL(const settings::RabbitMQ& config) {
  return format::Sprintf("amqp://%s:%s@%s:%d/%s", config.username, config.password, config.host, config.port,
                         config.vhost);
}

std::string RabbitQueueName(const std::string& configured, const std::string& binding_key) {
  return configured.empty() ? binding_key : configured + "." + binding_key;
}

namespace detail {

// "." separates the levels of a routing key; "*" and "#" are the topic exchange's wildcards.
constexpr std::string_view kRabbitReserved = ".*#";
constexpr int kRabbitHeartbeatSeconds = 10;
constexpr amqp_channel_t kChannel = 1;

amqp_bytes_t Bytes(std::string_view s) { return amqp_bytes_t{s.size(), const_cast<char*>(s.data())}; }

std::string ReplyText(const amqp_rpc_reply_t& reply) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return "";
    case AMQP_RESPONSE_NONE:
      return "missing RPC reply type";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return amqp_error_string2(reply.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        auto* m = static_cast<amqp_connection_close_t*>(reply.reply.decoded);
        return format::Sprintf("Exception (%d) Reason: %s", int(m->reply_code),
                               std::string(static_cast<char*>(m->reply_text.bytes), m->reply_text.len));
      }
      if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        auto* m = static_cast<amqp_channel_close_t*>(reply.reply.decoded);
        return format::Sprintf("Exception (%d) Reason: %s", int(m->reply_code),
                               std::string(static_cast<char*>(m->reply_text.bytes), m->reply_text.len));
      }
      return format::Sprintf("server exception, method id 0x%x", reply.reply.id);
  }
  return "unknown reply";
}

// One AMQP connection with one open channel. Not safe for concurrent use: each owner
// keeps it to one thread at a time.
class RabbitConnection {
 public:
  explicit RabbitConnection(const settings::RabbitMQ& config) : conn_(amqp_new_connection()) {
    amqp_socket_t* socket = amqp_tcp_socket_new(conn_);
    if (socket == nullptr) Fail("cannot create a socket");
    timeval timeout{10, 0};
    int status = amqp_socket_open_noblock(socket, config.host.c_str(), static_cast<int>(config.port), &timeout);
    if (status != AMQP_STATUS_OK) Fail(amqp_error_string2(status));
    // A dial to a stopped broker on an ephemeral port can meet its own socket.
    if (dial::IsSelfConnected(amqp_socket_get_sockfd(socket))) Fail("connected to itself");
    open_ = true;
    std::string vhost = config.vhost.empty() ? "/" : config.vhost;
    Check(amqp_login(conn_, vhost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE, kRabbitHeartbeatSeconds,
                     AMQP_SASL_METHOD_PLAIN, config.username.c_str(), config.password.c_str()));
    amqp_channel_open(conn_, kChannel);
    Check(amqp_get_rpc_reply(conn_));
  }

  ~RabbitConnection() {
    if (open_) {
      amqp_channel_close(conn_, kChannel, AMQP_REPLY_SUCCESS);
      amqp_rpc_reply_t r = amqp_connection_close(conn_, AMQP_REPLY_SUCCESS);
      if (r.reply_type != AMQP_RESPONSE_NORMAL) logger::Errorf("rabbitmq close error: %s", ReplyText(r));
    }
    amqp_destroy_connection(conn_);
  }

  RabbitConnection(const RabbitConnection&) = delete;
  RabbitConnection& operator=(const RabbitConnection&) = delete;

  amqp_connection_state_t get() const { return conn_; }

  // Throws the text of a failed reply. A refusal that closed only the channel (a
  // declaration the server turned down) opens the channel again; anything else leaves the
  // connection unusable.
  void Check(const amqp_rpc_reply_t& reply) {
    if (reply.reply_type == AMQP_RESPONSE_NORMAL) return;
    std::string text = ReplyText(reply);
    open_ = false;
    if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
      amqp_channel_close_ok_t ok{};
      if (amqp_send_method(conn_, kChannel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok) == AMQP_STATUS_OK) {
        amqp_channel_open(conn_, kChannel);
        open_ = amqp_get_rpc_reply(conn_).reply_type == AMQP_RESPONSE_NORMAL;
      }
    }
    throw std::runtime_error(text);
  }

  void Broken() { open_ = false; }
  bool usable() const { return open_; }

  void DeclareExchange(const std::string& exchange) {
    amqp_exchange_declare(conn_, kChannel, Bytes(exchange), Bytes("topic"), 0, /*durable=*/1,
                          /*auto_delete=*/0, /*internal=*/0, amqp_empty_table);
    Check(amqp_get_rpc_reply(conn_));
  }

  // Reads what the server sent meanwhile (heartbeats, a close); false once the
  // connection is gone. Keeps the heartbeat going on a connection that only publishes.
  bool Alive() {
    if (!open_) return false;
    while (true) {
      amqp_frame_t frame;
      timeval zero{0, 0};
      int status = amqp_simple_wait_frame_noblock(conn_, &frame, &zero);
      if (status == AMQP_STATUS_TIMEOUT) return true;
      if (status != AMQP_STATUS_OK) {
        open_ = false;
        return false;
      }
      if (frame.frame_type == AMQP_FRAME_METHOD && (frame.payload.method.id == AMQP_CONNECTION_CLOSE_METHOD ||
                                                    frame.payload.method.id == AMQP_CHANNEL_CLOSE_METHOD)) {
        open_ = false;
        return false;
      }
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& why) {
    amqp_destroy_connection(conn_);
    conn_ = nullptr;
    throw std::runtime_error(why);
  }

  amqp_connection_state_t conn_;
  bool open_ = false;
};

std::unique_ptr<RabbitConnection> Dial(const settings::RabbitMQ& config) {
  try {
    return std::make_unique<RabbitConnection>(config);
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("创建AMQP客户端错误: %+v", e));
  }
}

// One subscription: its queue bound with its key, its own connection and its receiving
// task. After a lost connection the task dials again with a growing delay and declares,
// binds and consumes anew.
class RabbitSubscription {
 public:
  RabbitSubscription(const settings::RabbitMQ& config, RetryDelays delays, std::string exchange,
                     std::string queue, std::string key, int split_n, Handler handler)
      : config_(config), delays_(delays), exchange_(std::move(exchange)), queue_(std::move(queue)),
        key_(std::move(key)), split_n_(split_n), handler_(std::move(handler)) {
    conn_ = Subscribe();  // the first failure goes to the caller
    task_ = std::thread([this] { Run(); });
  }

  ~RabbitSubscription() {
    stop_.Stop();
    task_.join();
  }

  const std::string& queue() const { return queue_; }

 private:
  std::unique_ptr<RabbitConnection> Subscribe() {
    auto conn = Dial(config_);
    amqp_connection_state_t c = conn->get();
    amqp_queue_declare(c, kChannel, Bytes(queue_), 0, /*durable=*/1, /*exclusive=*/0, /*auto_delete=*/1,
                       amqp_empty_table);
    conn->Check(amqp_get_rpc_reply(c));
    conn->DeclareExchange(exchange_);
    amqp_queue_bind(c, kChannel, Bytes(queue_), Bytes(exchange_), Bytes(key_), amqp_empty_table);
    conn->Check(amqp_get_rpc_reply(c));
    amqp_basic_qos(c, kChannel, 0, 1, 0);
    conn->Check(amqp_get_rpc_reply(c));
    amqp_basic_consume(c, kChannel, Bytes(queue_), Bytes(key_), 0, /*no_ack=*/1, /*exclusive=*/0,
                       amqp_empty_table);
    conn->Check(amqp_get_rpc_reply(c));
    return conn;
  }

  void Run() {
    std::chrono::milliseconds delay = delays_.first;
    while (!stop_.stopped()) {
      if (!conn_) {
        if (stop_.WaitFor(delay)) break;
        delay = std::min(delay * 2, delays_.max);
        try {
          conn_ = Subscribe();
          logger::Infof("订阅数据,重新连接,topic:%s", key_);
          delay = delays_.first;
        } catch (const std::exception& e) {
          logger::Errorf("订阅数据,重新连接错误,topic:%s,错误:%v", key_, e);
          continue;
        }
      }
      if (!ReceiveOne()) {
        logger::Errorf("订阅数据,连接断开,topic:%s", key_);
        conn_->Broken();
        conn_.reset();
      }
    }
    if (conn_) {
      amqp_basic_cancel(conn_->get(), kChannel, Bytes(key_));
      conn_.reset();
    }
  }

  // Waits a short while for one delivery and hands it over; false when the connection is
  // gone.
  bool ReceiveOne() {
    amqp_connection_state_t c = conn_->get();
    amqp_maybe_release_buffers(c);
    amqp_envelope_t envelope;
    timeval timeout{0, 200 * 1000};
    amqp_rpc_reply_t r = amqp_consume_message(c, &envelope, &timeout, 0);
    if (r.reply_type == AMQP_RESPONSE_NORMAL) {
      std::string topic(static_cast<char*>(envelope.routing_key.bytes), envelope.routing_key.len);
      std::string body(static_cast<char*>(envelope.message.body.bytes), envelope.message.body.len);
      amqp_destroy_envelope(&envelope);
      Deliver(handler_, topic, '.', split_n_, body);
      return true;
    }
    if (r.reply_type != AMQP_RESPONSE_LIBRARY_EXCEPTION) return false;
    if (r.library_error == AMQP_STATUS_TIMEOUT) return true;
    if (r.library_error != AMQP_STATUS_UNEXPECTED_STATE) return false;
    // Something other than a delivery: a close ends the connection, anything else is read
    // and dropped.
    amqp_frame_t frame;
    if (amqp_simple_wait_frame(c, &frame) != AMQP_STATUS_OK) return false;
    if (frame.frame_type != AMQP_FRAME_METHOD) return true;
    switch (frame.payload.method.id) {
      case AMQP_CHANNEL_CLOSE_METHOD:
      case AMQP_CONNECTION_CLOSE_METHOD:
      case AMQP_BASIC_CANCEL_METHOD:  // the queue was deleted under us
        return false;
      default:
        return true;
    }
  }

  const settings::RabbitMQ& config_;
  RetryDelays delays_;
  std::string exchange_, queue_, key_;
  int split_n_;
  Handler handler_;
  std::unique_ptr<RabbitConnection> conn_;  // used by the receiving task only, once it runs
  StopSignal stop_;
  std::thread task_;
};

class RabbitClient : public MQ {
 public:
  RabbitClient(const settings::RabbitMQ& config, RetryDelays delays)
      : config_(config),
        delays_(delays),
        events_(*this, delays),
        offline_("RabbitMQ", static_cast<size_t>(std::max<int64_t>(config.offline_buffer, 0))) {
    publisher_ = Dial(config_);
    watcher_ = std::thread([this] { Watch(); });
  }

  ~RabbitClient() override { Close(); }

  void Callback(std::shared_ptr<mq::Callback> callback) override { events_.Add(std::move(callback)); }

  void Consume(const ctx::Context& c, const std::vector<std::string>& topic, int split_n,
               Handler handler) override {
    CheckSegments(topic, kRabbitReserved, true);
    std::string key = JoinTopic(topic, '.');
    const std::string* queue_value = c.Get(kQueueKey);
    std::string queue = queue_value ? *queue_value : RabbitQueueName(config_.queue, key);
    if (queue.empty()) throw std::invalid_argument("context queue not found");
    std::string exchange = ExchangeOf(c);
    auto subscription =
        std::make_unique<RabbitSubscription>(config_, delays_, exchange, queue, key, split_n, std::move(handler));
    std::unique_ptr<RabbitSubscription> replaced;
    std::lock_guard lock(subs_mu_);
    if (closed_) throw std::runtime_error("rabbitmq client closed");
    auto& slot = subscriptions_[key];
    replaced = std::move(slot);  // stopped after the new one consumes: no message gap
    slot = std::move(subscription);
  }

  // While the connection is lost the message waits in the offline buffer; only the
  // watcher dials again, so an outage costs no dial per message.
  void Publish(const ctx::Context& c, const std::vector<std::string>& topic, std::string_view payload) override {
    CheckSegments(topic, kRabbitReserved, false);
    std::lock_guard lock(pub_mu_);
    if (closing_) throw std::runtime_error("rabbitmq client closed");
    offline_.Publish({{JoinTopic(topic, '.')}, std::string(payload), ExchangeOf(c)}, !lost_, send_locked_,
                     [this] { return !lost_; });
  }

  // One message on the publishing connection; pub_mu_ is held.
  void SendLocked(const OfflineBuffer::Message& m) {
    RabbitConnection& conn = PublisherLocked();
    try {
      if (!declared_.count(m.exchange)) {
        conn.DeclareExchange(m.exchange);
        declared_.insert(m.exchange);
      }
      amqp_basic_properties_t props;
      props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG;
      props.content_type = amqp_cstring_bytes("text/plain");
      props.delivery_mode = 1;
      int status = amqp_basic_publish(conn.get(), kChannel, Bytes(m.exchange), Bytes(m.topic.front()), 0, 0, &props,
                                      Bytes(m.payload));
      if (status != AMQP_STATUS_OK) {
        conn.Broken();
        throw std::runtime_error(amqp_error_string2(status));
      }
    } catch (...) {
      if (!conn.usable()) DropLocked();
      throw;
    }
  }

  void UnSubscription(const ctx::Context&, const std::vector<std::string>& topic) override {
    CheckSegments(topic, kRabbitReserved, true);
    std::unique_ptr<RabbitSubscription> removed;  // cancelled and closed outside the lock
    std::lock_guard lock(subs_mu_);
    auto it = subscriptions_.find(JoinTopic(topic, '.'));
    if (it == subscriptions_.end()) return;
    removed = std::move(it->second);
    subscriptions_.erase(it);
  }

  void Close() override {
    std::call_once(close_once_, [this] {
      watch_stop_.Stop();
      if (watcher_.joinable()) watcher_.join();
      events_.Stop();
      std::map<std::string, std::unique_ptr<RabbitSubscription>> dropped;
      {
        std::lock_guard lock(subs_mu_);
        closed_ = true;
        dropped.swap(subscriptions_);
      }
      dropped.clear();
      std::lock_guard lock(pub_mu_);
      publisher_.reset();
    });
  }

 private:
  std::string ExchangeOf(const ctx::Context& c) const {
    const std::string* value = c.Get(kExchangeKey);
    std::string exchange = value ? *value : config_.exchange;
    if (exchange.empty()) throw std::invalid_argument("context exchange not found");
    return exchange;
  }

  // The publishing connection, dialled again when it was lost.
  RabbitConnection& PublisherLocked() {
    if (publisher_ && !publisher_->Alive()) DropLocked();
    if (!publisher_) {
      if (closing_) throw std::runtime_error("rabbitmq client closed");
      publisher_ = Dial(config_);
      if (lost_) {
        lost_ = false;
        events_.Connected();
      }
    }
    return *publisher_;
  }

  void DropLocked() {
    publisher_.reset();
    declared_.clear();
    if (!lost_) {
      lost_ = true;
      logger::Errorf("rabbitmq 连接断开");
      events_.Lost();
    }
  }

  // Watches the publishing connection once a second (which also keeps its heartbeat),
  // and dials again after a loss with a growing delay, so that the connection events run
  // as they do for MQTT even when nothing is published.
  void Watch() {
    std::chrono::milliseconds delay = delays_.first;
    std::chrono::milliseconds pause(0);
    while (!watch_stop_.WaitFor(pause)) {
      std::lock_guard lock(pub_mu_);
      try {
        PublisherLocked();
        offline_.Flush(send_locked_);  // what waited for the connection, in order
        delay = delays_.first;
        pause = std::chrono::seconds(1);
      } catch (const std::exception& e) {
        logger::Errorf("rabbitmq 重新连接错误: %v", e);
        pause = delay;
        delay = std::min(delay * 2, delays_.max);
      }
    }
    std::lock_guard lock(pub_mu_);
    closing_ = true;
  }

  settings::RabbitMQ config_;
  RetryDelays delays_;
  ConnectionEvents events_;

  std::mutex pub_mu_;  // the publishing connection is used by one thread at a time
  std::unique_ptr<RabbitConnection> publisher_;
  std::set<std::string> declared_;
  bool lost_ = false;
  bool closing_ = false;
  OfflineBuffer offline_;
  const OfflineBuffer::Send send_locked_ = [this](const OfflineBuffer::Message& m) { SendLocked(m); };

  std::mutex subs_mu_;
  std::map<std::string, std::unique_ptr<RabbitSubscription>> subscriptions_;
  bool closed_ = false;

  StopSignal watch_stop_;
  std::thread watcher_;
  std::once_flag close_once_;
};

}  // namespace detail

std::shared_ptr<MQ> NewRabbitClient(const settings::RabbitMQ& config, RetryDelays delays) {
  return std::make_shared<detail::RabbitClient>(config, delays);
}

}  // namespace mq
