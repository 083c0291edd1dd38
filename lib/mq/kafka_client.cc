#include "lib/mq/kafka_client.h"

#include <librdkafka/rdkafkacpp.h>
#include <boost/algorithm/string/join.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/mq/connection_events.h"
#include "lib/mq/delivery.h"
#include "lib/mq/offline_buffer.h"
#include "lib/crypto/random_id.h"
#include "lib/mq/stop_signal.h"
#include "lib/mq/topic.h"

namespace mq {

namespace detail {

// "/" joins the key segments and separates the parts handed to the handler; "+" and "#"
// are refused as they are for MQTT, since the same topics travel over every broker.
constexpr std::string_view kKafkaReserved = "/+#";
constexpr int kKafkaMetadataTimeoutMs = 5000;
constexpr auto kKafkaRestartDelay = std::chrono::seconds(1);

bool ValidKafkaVersion(const std::string& v) {
  static const std::regex old_style(R"(^0\.\d+\.\d+\.\d+$)");
  static const std::regex new_style(R"(^[1-9]\d*\.\d+\.\d+$)");
  return std::regex_match(v, old_style) || std::regex_match(v, new_style);
}

// Errors after which the library carries on by itself: the session goes on.
bool KafkaTransient(RdKafka::ErrorCode err) {
  switch (err) {
    case RdKafka::ERR__TIMED_OUT:
    case RdKafka::ERR__PARTITION_EOF:
    case RdKafka::ERR__TRANSPORT:
    case RdKafka::ERR__ALL_BROKERS_DOWN:
    case RdKafka::ERR__RESOLVE:
    case RdKafka::ERR__MAX_POLL_EXCEEDED:  // the next poll joins the group again
    case RdKafka::ERR_UNKNOWN_TOPIC_OR_PART:  // picked up once the topic exists
    case RdKafka::ERR__UNKNOWN_PARTITION:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<RdKafka::Conf> MakeConf(const std::map<std::string, std::string>& properties) {
  std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  std::string err;
  for (const auto& [name, value] : properties) {
    if (conf->set(name, value, err) != RdKafka::Conf::CONF_OK) throw std::runtime_error(err);
  }
  return conf;
}

class RoundRobinPartitioner : public RdKafka::PartitionerCb {
 public:
  int32_t partitioner_cb(const RdKafka::Topic*, const std::string*, int32_t partition_cnt, void*) override {
    return static_cast<int32_t>(next_.fetch_add(1) % static_cast<uint32_t>(partition_cnt));
  }

 private:
  std::atomic<uint32_t> next_{0};
};

// The end of one message's delivery: no error, or the library's code and text.
struct Delivered {
  RdKafka::ErrorCode err = RdKafka::ERR_NO_ERROR;
  std::string text;
};

// Completes the publish waiting for each message.
class DeliveryReports : public RdKafka::DeliveryReportCb {
 public:
  void dr_cb(RdKafka::Message& message) override {
    auto* done = static_cast<std::promise<Delivered>*>(message.msg_opaque());
    if (done != nullptr) done->set_value({message.err(), message.err() == RdKafka::ERR_NO_ERROR ? "" : message.errstr()});
  }
};

// Failures that mean no broker can be reached: the message waits for the connection.
bool KafkaUnreachable(RdKafka::ErrorCode err) {
  return err == RdKafka::ERR__ALL_BROKERS_DOWN || err == RdKafka::ERR__TRANSPORT || err == RdKafka::ERR__MSG_TIMED_OUT ||
         err == RdKafka::ERR__TIMED_OUT;
}

// Tells the client when the library finds every broker down.
class BrokerEvents : public RdKafka::EventCb {
 public:
  explicit BrokerEvents(std::function<void()> all_down) : all_down_(std::move(all_down)) {}
  void event_cb(RdKafka::Event& event) override {
    if (event.type() == RdKafka::Event::EVENT_ERROR && event.err() == RdKafka::ERR__ALL_BROKERS_DOWN) all_down_();
  }

 private:
  std::function<void()> all_down_;
};

// One subscription: a consumer in the group on the Kafka topic of the first segment and
// its receiving task. When the session ends with an error, the task closes the consumer
// and, a second later, starts a new one; other subscriptions are not touched.
class KafkaSubscription {
 public:
  KafkaSubscription(std::map<std::string, std::string> properties, std::vector<std::string> segments, int split_n,
                    Handler handler)
      : properties_(std::move(properties)), segments_(std::move(segments)), split_n_(split_n),
        handler_(std::move(handler)) {
    try {
      consumer_ = NewConsumer();
    } catch (const std::exception& e) {
      throw std::runtime_error(format::Sprintf("创建消费者错误:%v", e));
    }
    sessions_ = 1;
    task_ = std::thread([this] { Run(); });
  }

  ~KafkaSubscription() {
    stop_.Stop();
    task_.join();
  }

  int sessions() const { return sessions_.load(); }

 private:
  std::unique_ptr<RdKafka::KafkaConsumer> NewConsumer() {
    // No rebalance callback: the library applies assignments itself. Doing it from a
    // callback on this task could block for good in close() after a topic error.
    auto conf = MakeConf(properties_);
    std::string err;
    std::unique_ptr<RdKafka::KafkaConsumer> consumer(RdKafka::KafkaConsumer::create(conf.get(), err));
    if (!consumer) throw std::runtime_error(err);
    RdKafka::ErrorCode code = consumer->subscribe({segments_.front()});
    if (code != RdKafka::ERR_NO_ERROR) {
      consumer->close();
      throw std::runtime_error(RdKafka::err2str(code));
    }
    return consumer;
  }

  void Run() {
    std::chrono::milliseconds retry(1000);
    while (true) {
      if (consumer_) {
        logger::Infof("订阅数据,topic:%s", segments_.front());
        std::string failure = Session();
        consumer_->close();
        consumer_.reset();
        if (failure.empty()) return;  // stopping
        logger::Errorf("订阅数据,消费错误,topic:%s,错误:%v", segments_.front(), failure);
        if (stop_.WaitFor(kKafkaRestartDelay)) return;
      }
      try {
        consumer_ = NewConsumer();
        sessions_.fetch_add(1);
        retry = std::chrono::milliseconds(1000);
      } catch (const std::exception& e) {
        logger::Errorf("创建消费者错误:%v", e);
        if (stop_.WaitFor(retry)) return;
        retry = std::min(retry * 2, std::chrono::milliseconds(30000));
      }
    }
  }

  // Runs until the subscription stops (empty result) or the session ends with an error.
  std::string Session() {
    while (!stop_.stopped()) {
      std::unique_ptr<RdKafka::Message> m(consumer_->consume(200));
      RdKafka::ErrorCode err = m->err();
      if (err == RdKafka::ERR_NO_ERROR) {
        std::string topic = m->topic_name() + "/" + (m->key() ? *m->key() : std::string());
        std::string payload(static_cast<const char*>(m->payload()), m->len());
        Deliver(handler_, topic, '/', split_n_, payload);
        MarkConsumed(*m);
        continue;
      }
      if (err == RdKafka::ERR__TIMED_OUT) continue;
      if (!KafkaTransient(err)) return m->errstr();
      logger::Warnf("订阅数据,收到错误,topic:%s,错误:%v", segments_.front(), m->errstr());
    }
    return "";
  }

  void MarkConsumed(const RdKafka::Message& m) {
    std::unique_ptr<RdKafka::TopicPartition> at(
        RdKafka::TopicPartition::create(m.topic_name(), m.partition(), m.offset() + 1));
    std::vector<RdKafka::TopicPartition*> offsets{at.get()};
    consumer_->offsets_store(offsets);
  }

  std::map<std::string, std::string> properties_;
  std::vector<std::string> segments_;
  int split_n_;
  Handler handler_;
  std::unique_ptr<RdKafka::KafkaConsumer> consumer_;  // the receiving task's, once it runs
  std::atomic<int> sessions_{0};
  StopSignal stop_;
  std::thread task_;
};

// The producer's connection as this client sees it: lost when the library finds every
// broker down or a message cannot be delivered for want of one, back once a metadata
// request is answered again. Messages published meanwhile wait in the offline buffer and
// go out in order on the way back, before the callbacks hear of the new connection.
class KafkaClientImpl : public KafkaClient {
 public:
  KafkaClientImpl(const settings::Kafka& config, const std::map<std::string, std::string>& extra)
      : config_(config), properties_(KafkaProperties(config)),
        offline_("Kafka", static_cast<size_t>(std::max<int64_t>(config.offline_buffer, 0))) {
    for (const auto& [name, value] : extra) properties_[name] = value;
    std::unique_lock lock(mu_);
    try {
      producer_ = NewProducer();
    } catch (const std::exception& e) {
      throw std::runtime_error(format::Sprintf("创建kafka客户端错误:%v", e));
    }
    poller_ = std::thread([this] {
      while (!stop_polling_.load()) producer_->poll(100);
    });
    watcher_ = std::thread([this] { WatchConnection(); });
  }

  ~KafkaClientImpl() override { Close(); }

  void Callback(std::shared_ptr<mq::Callback> callback) override { events_.Add(std::move(callback)); }

  size_t offline_waiting() const { return offline_.size(); }

  void Consume(const ctx::Context& c, const std::vector<std::string>& topic, int split_n,
               Handler handler) override {
    CheckSegments(topic, kKafkaReserved, true);
    auto properties = properties_;
    // A group of this instance's own: every instance reads every message of the topic.
    const std::string* instance = c.Get(kEveryInstanceKey);
    properties["group.id"] =
        KafkaGroupID(config_.group_id, topic, instance ? std::optional<std::string_view>(*instance) : std::nullopt);
    properties["auto.offset.reset"] = "latest";
    properties["enable.auto.offset.store"] = "false";  // stored once the handler returned
    if (config_.auto_commit) properties["enable.auto.commit"] = *config_.auto_commit ? "true" : "false";
    for (const auto& [name, value] : consumer_extra_) properties[name] = value;
    auto subscription = std::make_unique<KafkaSubscription>(std::move(properties), topic, split_n, std::move(handler));
    std::unique_ptr<KafkaSubscription> replaced;  // stopped and closed outside the lock
    std::lock_guard lock(subs_mu_);
    if (closed_) throw std::runtime_error("客户端为空");
    auto& slot = subscriptions_[JoinTopic(topic, '/')];
    replaced = std::move(slot);
    slot = std::move(subscription);
  }

  void Publish(const ctx::Context&, const std::vector<std::string>& topic, std::string_view payload) override {
    CheckSegments(topic, kKafkaReserved, false);
    {
      std::shared_lock lock(mu_);
      if (!producer_) throw std::runtime_error("客户端为空");
    }
    offline_.Publish({topic, std::string(payload)}, connected_.load(), send_now_, [this] { return connected_.load(); });
  }

  void UnSubscription(const ctx::Context&, const std::vector<std::string>& topic) override {
    // A subscription lasts until the client closes; unsubscribing changes nothing.
    CheckSegments(topic, kKafkaReserved, true);
  }

  int Sessions(const std::vector<std::string>& topic) override {
    std::lock_guard lock(subs_mu_);
    auto it = subscriptions_.find(JoinTopic(topic, '/'));
    return it == subscriptions_.end() ? 0 : it->second->sessions();
  }

  void Close() override {
    std::call_once(close_once_, [this] {
      logger::Infof("关闭kafka客户端");
      watch_stop_.Stop();
      watcher_.join();
      events_.Stop();
      std::map<std::string, std::unique_ptr<KafkaSubscription>> dropped;
      {
        std::lock_guard lock(subs_mu_);
        closed_ = true;
        dropped.swap(subscriptions_);
      }
      dropped.clear();
      std::unique_lock lock(mu_);
      if (producer_->flush(10000) != RdKafka::ERR_NO_ERROR) logger::Errorf("关闭kafka客户端错误:%v", "flush timed out");
      stop_polling_.store(true);
      poller_.join();
      producer_->purge(RdKafka::Producer::PURGE_QUEUE | RdKafka::Producer::PURGE_INFLIGHT);
      producer_->poll(0);  // the purged messages' reports release their publishers
      producer_.reset();
    });
  }

 private:
  // Sends one message and waits for its report; a failure for want of a broker marks the
  // connection lost first, so that the offline buffer keeps the message.
  void SendNow(const OfflineBuffer::Message& m) {
    const std::vector<std::string>& topic = m.topic;
    const std::string key = naming::KafkaKey(topic);
    int32_t partition = config_.partition ? *config_.partition : RdKafka::Topic::PARTITION_UA;
    std::promise<Delivered> done;
    std::future<Delivered> result = done.get_future();
    {
      std::shared_lock lock(mu_);
      if (!producer_) throw std::runtime_error("客户端为空");
      RdKafka::ErrorCode err = producer_->produce(topic.front(), partition, RdKafka::Producer::RK_MSG_COPY,
                                                  const_cast<char*>(m.payload.data()), m.payload.size(), key.data(),
                                                  key.size(), 0, &done);
      if (err != RdKafka::ERR_NO_ERROR) {
        throw std::runtime_error(format::Sprintf("发送消息错误:%s", RdKafka::err2str(err)));
      }
    }
    // Every queued message gets its report (at the latest when it times out or the
    // client closes), so this wait ends.
    const Delivered delivered = result.get();
    if (delivered.err == RdKafka::ERR_NO_ERROR) return;
    if (KafkaUnreachable(delivered.err)) MarkLost();
    throw std::runtime_error(format::Sprintf("发送消息错误:%s", delivered.text));
  }

  void MarkLost() {
    if (!connected_.exchange(false)) return;
    logger::Warnf("kafka连接断开, 消息暂存于离线缓存, 待重连后发送");
    events_.Lost();
  }

  // While the connection is lost: asks for the cluster's brokers after a growing pause
  // until one answers, then sends what waited and tells the callbacks.
  void WatchConnection() {
    constexpr std::chrono::milliseconds kFirst{200}, kMax{5000};
    std::chrono::milliseconds pause = kFirst;
    while (!watch_stop_.WaitFor(pause)) {
      if (connected_.load()) continue;
      if (!BrokerAnswers()) {
        pause = std::min(pause * 2, kMax);
        continue;
      }
      connected_.store(true);
      logger::Infof("kafka连接恢复");
      offline_.Flush(send_now_);
      events_.Connected();
      pause = kFirst;
    }
  }

  bool BrokerAnswers() {
    std::shared_lock lock(mu_);
    if (!producer_) return false;
    RdKafka::Metadata* metadata = nullptr;
    const RdKafka::ErrorCode code = producer_->metadata(false, nullptr, &metadata, 1000);
    const bool answered = code == RdKafka::ERR_NO_ERROR && metadata != nullptr && !metadata->brokers()->empty();
    delete metadata;
    return answered;
  }

  std::unique_ptr<RdKafka::Producer> NewProducer() {
    auto properties = properties_;
    std::string partitioner = KafkaPartitioner(config_.balancer);
    if (partitioner != "round_robin") properties["partitioner"] = partitioner;
    properties.erase("enable.auto.commit");
    for (const auto& [name, value] : producer_extra_) properties[name] = value;
    auto conf = MakeConf(properties);
    std::string err;
    if (conf->set("dr_cb", &reports_, err) != RdKafka::Conf::CONF_OK ||
        conf->set("event_cb", &broker_events_, err) != RdKafka::Conf::CONF_OK) {
      throw std::runtime_error(err);
    }
    if (partitioner == "round_robin") {
      std::unique_ptr<RdKafka::Conf> topic_conf(RdKafka::Conf::create(RdKafka::Conf::CONF_TOPIC));
      if (topic_conf->set("partitioner_cb", &round_robin_, err) != RdKafka::Conf::CONF_OK ||
          conf->set("default_topic_conf", topic_conf.get(), err) != RdKafka::Conf::CONF_OK) {
        throw std::runtime_error(err);
      }
    }
    std::unique_ptr<RdKafka::Producer> producer(RdKafka::Producer::create(conf.get(), err));
    if (!producer) throw std::runtime_error(err);
    RdKafka::Metadata* metadata = nullptr;
    RdKafka::ErrorCode code = producer->metadata(true, nullptr, &metadata, kKafkaMetadataTimeoutMs);
    delete metadata;
    if (code != RdKafka::ERR_NO_ERROR) throw std::runtime_error(RdKafka::err2str(code));
    return producer;
  }

  settings::Kafka config_;
  std::map<std::string, std::string> properties_;
  std::map<std::string, std::string> producer_extra_{{"message.timeout.ms", "30000"}};
  std::map<std::string, std::string> consumer_extra_;
  DeliveryReports reports_;
  BrokerEvents broker_events_{[this] { MarkLost(); }};
  RoundRobinPartitioner round_robin_;

  std::shared_mutex mu_;  // the producer
  std::unique_ptr<RdKafka::Producer> producer_;
  std::atomic<bool> stop_polling_{false};
  std::thread poller_;

  ConnectionEvents events_{*this};
  OfflineBuffer offline_;
  const OfflineBuffer::Send send_now_ = [this](const OfflineBuffer::Message& m) { SendNow(m); };
  std::atomic<bool> connected_{true};
  StopSignal watch_stop_;
  std::thread watcher_;

  std::mutex subs_mu_;
  std::map<std::string, std::unique_ptr<KafkaSubscription>> subscriptions_;
  bool closed_ = false;
  std::once_flag close_once_;
};

}  // namespace detail

std::string KafkaPartitioner(const std::string& balancer) {
  if (balancer == "CRC32Balancer") return "consistent_random";
  if (balancer == "ReferenceHash") return "murmur2_random";
  if (balancer == "Murmur2Balancer") return "round_robin";
  return "fnv1a_random";
}

std::map<std::string, std::string> KafkaProperties(const settings::Kafka& config) {
  if (config.brokers.empty()) throw std::invalid_argument("kafka地址为空");
  std::string version = config.version.empty() ? "0.10.2.0" : config.version;
  if (!detail::ValidKafkaVersion(version)) {
    throw std::invalid_argument(format::Sprintf("解析kafka的version错误:invalid version `%s`", version));
  }
  std::map<std::string, std::string> p;
  p["bootstrap.servers"] = boost::algorithm::join(config.brokers, ",");
  p["broker.version.fallback"] = version;
  if (!config.client_id.empty()) p["client.id"] = config.client_id + "_" + crypto::NewUUID();
  if (config.max_open_requests != 0) {
    p["max.in.flight.requests.per.connection"] = std::to_string(config.max_open_requests);
  }
  return p;
}

std::shared_ptr<KafkaClient> NewKafkaClient(const settings::Kafka& config,
                                            const std::map<std::string, std::string>& extra) {
  return std::make_shared<detail::KafkaClientImpl>(config, extra);
}

}  // namespace mq
