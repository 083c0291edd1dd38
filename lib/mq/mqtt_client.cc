#include "lib/mq/mqtt_client.h"

#include <mqtt/async_client.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/mq/delivery.h"
#include "lib/mq/offline_buffer.h"
#include "lib/mq/ordered_sender.h"
#include "lib/crypto/random_id.h"
#include "lib/mq/serial_worker.h"
#include "lib/mq/topic.h"

namespace mq {

std::string MQTTAddress(const settings::MQTT& config) {
  return format::Sprintf("tcp://%s:%d", config.host, config.port);
}

MQTTOptions MQTTOptionsOf(const settings::MQTT& config) {
  MQTTOptions o;
  o.keep_alive_seconds = config.keep_alive > 0 ? static_cast<int>(config.keep_alive) : 60;
  o.connect_timeout_seconds = config.connect_timeout > 0 ? static_cast<int>(config.connect_timeout) : 20;
  uint64_t level = config.protocol_version == 0 ? 4 : config.protocol_version;
  // Levels above 128 carry the bridge flag, which the library does not send: the plain
  // level is applied. Any other level is left to the library's negotiation.
  if (level > 128) level -= 128;
  o.protocol_version = (level == 3 || level == 4) ? static_cast<int>(level) : 0;
  if (!config.client_id_prefix.empty()) o.client_id = config.client_id_prefix + "_" + crypto::NewObjectID();
  return o;
}

namespace detail {

// "/", "+" and "#" address other topics in MQTT.
constexpr std::string_view kMQTTReserved = "/+#";

class MQTTClient : public MQ {
 public:
  MQTTClient(const settings::MQTT& config, RetryDelays delays)
      : config_(config), options_(MQTTOptionsOf(config)), events_(*this, delays),
        offline_("MQTT", static_cast<size_t>(std::max<int64_t>(config.offline_buffer, 0))),
        client_(MQTTAddress(config), options_.client_id, nullptr) {}

  ~MQTTClient() override { Close(); }

  // Starts connecting and returns at once: the connection is made, and made again after a
  // loss, in the background. Until it is up, what is published waits in the offline buffer
  // and what is subscribed is kept for the connection.
  void Start() {
    // First of the connection callbacks: the subscriptions are made again, then what waited
    // goes out, before anything new.
    events_.Add(std::make_shared<Resubscriber>(*this));
    events_.Add(std::make_shared<Flusher>(*this));
    mqtt::connect_options opts;
    opts.set_clean_session(true);
    opts.set_automatic_reconnect(std::chrono::seconds(1), std::chrono::seconds(30));
    opts.set_keep_alive_interval(options_.keep_alive_seconds);
    opts.set_connect_timeout(options_.connect_timeout_seconds);
    if (options_.protocol_version != 0) opts.set_mqtt_version(options_.protocol_version);
    if (!config_.username.empty()) opts.set_user_name(config_.username);
    if (!config_.password.empty()) opts.set_password(config_.password);

    client_.set_connected_handler([this](const std::string&) {
      logger::Infof("MQTT 已经连接");
      events_.Connected();
      if (!first_connected_.exchange(true)) first_event_.set_value();
    });
    client_.set_connection_lost_handler([this](const std::string& cause) {
      logger::Errorf("MQTT Lost错误: %s", cause);
      events_.Lost();
    });
    client_.set_message_callback([this](mqtt::const_message_ptr message) { Route(message); });
    // A first attempt that fails is tried again by the library's reconnection.
    first_attempt_token_ = client_.connect(opts, nullptr, first_attempt_);
  }

  // Waits for the first attempt; throws the library's error when it failed.
  void WaitFirstConnection() {
    std::future<void> first_event = first_event_.get_future();
    first_attempt_token_->wait();
    // The library reports the connection on its own thread, possibly after the attempt's
    // token: wait for it, so that callbacks registered from now on start with the next
    // event as they should.
    first_event.wait_for(std::chrono::seconds(options_.connect_timeout_seconds));
  }

  void Callback(std::shared_ptr<mq::Callback> callback) override { events_.Add(std::move(callback)); }

  void Consume(const ctx::Context& c, const std::vector<std::string>& topic, int split_n,
               Handler handler) override {
    CheckSegments(topic, kMQTTReserved, true);
    std::string plain = JoinTopic(topic, '/');
    std::string filter = FilterOf(c, plain);
    auto subscription = std::make_shared<Subscription>(plain, split_n, std::move(handler), config_.order);
    std::shared_ptr<Subscription> replaced;
    {
      std::unique_lock lock(subs_mu_);
      auto& slot = subscriptions_[filter];
      replaced = std::move(slot);
      slot = subscription;
    }
    // Before the first connection, or between two, the connection's callback subscribes.
    if (!client_.is_connected()) return;
    try {
      Wait(client_.subscribe(filter, 0));
    } catch (...) {
      if (!client_.is_connected()) return;  // lost meanwhile: the next connection subscribes
      std::unique_lock lock(subs_mu_);
      auto it = subscriptions_.find(filter);
      if (it != subscriptions_.end() && it->second == subscription) {
        if (replaced) {
          it->second = std::move(replaced);
        } else {
          subscriptions_.erase(it);
        }
      }
      throw;
    }
  }

  // Queued for the client's sending task, in order: the caller does not wait for the round
  // trip to the broker. While the broker is away the message waits in the offline buffer.
  void Publish(const ctx::Context& c, const std::vector<std::string>& topic, std::string_view payload) override {
    PublishTaken(c, topic, std::string(payload));
  }
  void PublishTaken(const ctx::Context&, const std::vector<std::string>& topic, std::string payload) override {
    CheckSegments(topic, kMQTTReserved, false);
    sender_.Queue({topic, std::move(payload)});
  }

  // Waits until the queued messages went to the library or the offline buffer (tests).
  bool WaitSent(std::chrono::milliseconds limit) const { return sender_.WaitIdle(limit); }
  uint64_t send_dropped() const { return sender_.dropped(); }

  // Kept messages waiting for the broker, and those dropped beyond the bound (tests).
  size_t offline_waiting() const { return offline_.size(); }
  uint64_t offline_dropped() const { return offline_.dropped(); }

  void UnSubscription(const ctx::Context& c, const std::vector<std::string>& topic) override {
    CheckSegments(topic, kMQTTReserved, true);
    std::string filter = FilterOf(c, JoinTopic(topic, '/'));
    // Without a connection the broker holds nothing of a clean session: forgetting it is all.
    if (client_.is_connected()) Wait(client_.unsubscribe(filter));
    std::shared_ptr<Subscription> removed;
    std::unique_lock lock(subs_mu_);
    auto it = subscriptions_.find(filter);
    if (it != subscriptions_.end()) {
      removed = std::move(it->second);
      subscriptions_.erase(it);
    }
  }

  void Close() override {
    std::call_once(closed_, [this] {
      // What was published before goes out first, within a time limit.
      sender_.Stop(kDrainLimit);
      events_.Stop();
      try {
        if (client_.is_connected()) client_.disconnect(std::chrono::milliseconds(250))->wait();
      } catch (const std::exception& e) {
        logger::Errorf("关闭MQTT客户端错误:%v", e);
      }
      std::map<std::string, std::shared_ptr<Subscription>> dropped;
      std::unique_lock lock(subs_mu_);
      dropped.swap(subscriptions_);
    });
  }

 private:
  struct Subscription {
    Subscription(std::string plain, int split_n, Handler handler, bool in_order)
        : plain_filter(std::move(plain)), split_n(split_n),
          handler(std::make_shared<const Handler>(std::move(handler))) {
      if (!in_order) worker = std::make_unique<SerialWorker>();
    }
    std::string plain_filter;  // without the shared-subscription prefix
    int split_n;
    std::shared_ptr<const Handler> handler;
    std::unique_ptr<SerialWorker> worker;  // null: on the library's delivery task
  };

  std::string FilterOf(const ctx::Context& c, const std::string& plain) const {
    if (c.Get(kEveryInstanceKey) != nullptr) return plain;
    if (const std::string* group = c.Get(kOneInstanceKey)) {
      return "$share/" + (group->empty() ? config_.server_name : *group) + "/" + plain;
    }
    if (!config_.enable_sub_share) return plain;
    return "$share/" + config_.server_name + "/" + plain;
  }

  void Wait(mqtt::token_ptr token) {
    if (!token->wait_for(std::chrono::seconds(options_.connect_timeout_seconds))) {
      throw std::runtime_error("MQTT请求超时");
    }
  }

  // MQTT 3.1.1 tells nothing about which subscription a message matched: every
  // subscription whose filter matches the topic gets it.
  void Route(const mqtt::const_message_ptr& message) {
    std::vector<std::shared_ptr<Subscription>> targets;
    {
      std::shared_lock lock(subs_mu_);
      for (const auto& [filter, sub] : subscriptions_) {
        if (TopicMatches(sub->plain_filter, message->get_topic())) targets.push_back(sub);
      }
    }
    for (const auto& sub : targets) {
      if (!sub->worker) {
        Deliver(*sub->handler, message->get_topic(), '/', sub->split_n, message->get_payload_str());
        continue;
      }
      sub->worker->Post([handler = sub->handler, split_n = sub->split_n, message] {
        Deliver(*handler, message->get_topic(), '/', split_n, message->get_payload_str());
      });
    }
  }

  // Every connection starts without subscriptions (clean sessions): each one kept is made
  // anew. A failure is retried by the connection events.
  struct Resubscriber : mq::Callback {
    explicit Resubscriber(MQTTClient& client) : client(client) {}
    void Connect(MQ&) override {
      std::vector<std::string> filters;
      {
        std::shared_lock lock(client.subs_mu_);
        for (const auto& [filter, sub] : client.subscriptions_) filters.push_back(filter);
      }
      for (const std::string& filter : filters) client.Wait(client.client_.subscribe(filter, 0));
    }
    void Lost(MQ&) override {}
    MQTTClient& client;
  };

  // Reports a failed first attempt once; the library goes on trying.
  struct FirstAttempt : mqtt::iaction_listener {
    void on_failure(const mqtt::token& token) override {
      logger::Warnf("MQTT 连接失败，稍后重试，返回码：%d", token.get_return_code());
    }
    void on_success(const mqtt::token&) override {}
  };

  struct Flusher : mq::Callback {
    explicit Flusher(MQTTClient& client) : client(client) {}
    void Connect(MQ&) override { client.offline_.Flush(client.send_now_); }
    void Lost(MQ&) override {}
    MQTTClient& client;
  };

  settings::MQTT config_;
  MQTTOptions options_;
  ConnectionEvents events_;
  OfflineBuffer offline_;
  const OfflineBuffer::Send send_now_ = [this](const OfflineBuffer::Message& m) {
    Wait(client_.publish(JoinTopic(m.topic, '/'), m.payload.data(), m.payload.size(), 0, false));
  };
  static constexpr std::chrono::milliseconds kDrainLimit{5000};
  OrderedSender sender_{"MQTT", [this](OfflineBuffer::Message m) {
                          offline_.Publish(std::move(m), client_.is_connected(), send_now_,
                                           [this] { return client_.is_connected(); });
                        }};
  std::shared_mutex subs_mu_;
  std::map<std::string, std::shared_ptr<Subscription>> subscriptions_;
  std::once_flag closed_;
  FirstAttempt first_attempt_;
  mqtt::token_ptr first_attempt_token_;
  std::atomic<bool> first_connected_{false};
  std::promise<void> first_event_;
  // Last, so that it goes first: its handlers use the members above until it is gone.
  mqtt::async_client client_;
};

}  // namespace detail

std::shared_ptr<MQ> NewMQTTClient(const settings::MQTT& config, RetryDelays callback_delays, FirstConnection first) {
  auto client = std::make_shared<detail::MQTTClient>(config, callback_delays);
  client->Start();
  if (first == FirstConnection::kWait) client->WaitFirstConnection();
  return client;
}

}  // namespace mq
