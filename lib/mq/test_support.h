// Helpers of the message-queue tests: an inbox that collects what a handler receives,
// settings for the test brokers, the broker restart every client must survive, and an
// in-process Kafka cluster.
#pragma once

#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/context/after_answer.h"
#include "lib/mq/factory.h"
#include "lib/mq/mq.h"
#include "lib/mq/mqtt_client.h"
#include "lib/mq/settings.h"

namespace mq::testing {

struct Received {
  std::string topic;
  std::vector<std::string> parts;
  std::string payload;
};

class Inbox {
 public:
  Handler handler() {
    return [this](const std::string& topic, const std::vector<std::string>& parts, const std::string& payload) {
      std::lock_guard lock(mu_);
      messages_.push_back({topic, parts, payload});
      changed_.notify_all();
    };
  }

  // Waits until at least n messages arrived.
  bool WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
  }

  bool Has(const std::string& payload) {
    std::lock_guard lock(mu_);
    return HasLocked(payload);
  }

  // Waits until a message with the payload arrived.
  bool WaitForPayload(const std::string& payload, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return HasLocked(payload); });
  }

  std::vector<Received> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

  size_t size() {
    std::lock_guard lock(mu_);
    return messages_.size();
  }

 private:
  bool HasLocked(const std::string& payload) const {
    for (const auto& m : messages_) {
      if (m.payload == payload) return true;
    }
    return false;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Received> messages_;
};

// Publishes the payload every `every` until the inbox has it: a new Kafka consumer starts
// at the end of the topic once the group gave it its partitions, which takes a while.
inline bool PublishUntilReceived(MQ& client, const std::vector<std::string>& topic, const std::string& payload,
                                 Inbox& inbox, std::chrono::seconds limit = std::chrono::seconds(30),
                                 std::chrono::milliseconds every = std::chrono::milliseconds(200)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    client.Publish(ctx::Background(), topic, payload);
    if (inbox.WaitForPayload(payload, every)) return true;
  }
  return inbox.Has(payload);
}

// Waits until the condition holds, checking every 20 ms. The default limit is far past
// what the awaited event takes on a loaded machine.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// "127.0.0.1:PORT" into host and port.
inline std::pair<std::string, int64_t> HostPort(const std::string& address) {
  auto at = address.rfind(':');
  return {address.substr(0, at), std::stoll(address.substr(at + 1))};
}

// Counts a client's connection events. Given a topic and an inbox it also subscribes again
// on each new connection, as the service's MQTT consumers do (a RabbitMQ subscription
// dials again by itself).
// What a publisher kept while its broker was away and sent once it returned: the payloads
// of the messages whose third part is `part`, in the order they arrived, and the payloads
// the test expects, "from" up to before "to".
inline std::vector<std::string> PayloadsOfPart(Inbox& inbox, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& m : inbox.messages()) {
    if (m.parts.size() == 3 && m.parts[2] == part) out.push_back(m.payload);
  }
  return out;
}
inline std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(std::to_string(i));
  return out;
}

class CountingCallback : public Callback {
 public:
  CountingCallback() = default;
  CountingCallback(std::vector<std::string> topic, Inbox& inbox) : topic_(std::move(topic)), inbox_(&inbox) {}
  void Connect(MQ& client) override {
    connects++;
    if (inbox_ != nullptr) client.Consume(ctx::Background(), topic_, 3, inbox_->handler());
  }
  void Lost(MQ&) override { losses++; }
  std::atomic<int> connects{0}, losses{0};

 private:
  std::vector<std::string> topic_;
  Inbox* inbox_ = nullptr;
};

// The broker restart every client must survive. `client` holds a subscription to
// {"data", project, "#"} that feeds `inbox`, with `events` as its callback; `ctl` stops and
// starts the client's own broker (the other tests go on meanwhile). The subscription
// receives before, the client reports the loss and the new connection, and the
// subscription receives again after.
inline void ExpectReceivingAgainAfterBrokerRestart(MQ& client, const CountingCallback& events, const std::string& ctl,
                                                   const std::string& project, Inbox& inbox,
                                                   bool publish_fails_while_down) {
  ASSERT_TRUE(PublishUntilReceived(client, {"data", project, "before"}, "before", inbox));

  ASSERT_EQ(std::system((ctl + " stop").c_str()), 0);
  if (publish_fails_while_down) {
    EXPECT_THROW(client.Publish(ctx::Background(), {"data", project, "down"}, "down"), std::exception);
  }
  ASSERT_TRUE(Eventually([&] { return events.losses.load() == 1; }));
  ASSERT_EQ(std::system((ctl + " start").c_str()), 0);
  ASSERT_TRUE(Eventually([&] { return events.connects.load() == 1; }, std::chrono::seconds(60)));
  // A publish may still fail until the client's own connection is back.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!inbox.Has("after") && std::chrono::steady_clock::now() < end) {
    try {
      client.Publish(ctx::Background(), {"data", project, "after"}, "after");
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(inbox.Has("after"));
}

// Ends the test program when a test that talks to a broker hangs, so that a run never
// waits for ever. Declare it first in a fixture: it is the last member to go.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(300))
      : task_([this, limit] {
          std::unique_lock lock(mu_);
          if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "test still running after %lld s: aborting\n", static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    done_changed_.notify_all();
    task_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread task_;
};

// librdkafka's in-process Kafka cluster of one broker on loopback.
class MockKafkaCluster {
 public:
  MockKafkaCluster() {
    char err[256];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set(conf, "log_level", "3", err, sizeof err);
    handle_ = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
    if (handle_ == nullptr) throw std::runtime_error(err);
    cluster_ = rd_kafka_mock_cluster_new(handle_, 1);
    if (cluster_ == nullptr) throw std::runtime_error("mock cluster not created");
  }
  ~MockKafkaCluster() {
    rd_kafka_mock_cluster_destroy(cluster_);
    rd_kafka_destroy(handle_);
  }
  MockKafkaCluster(const MockKafkaCluster&) = delete;
  MockKafkaCluster& operator=(const MockKafkaCluster&) = delete;

  std::string bootstraps() const { return rd_kafka_mock_cluster_bootstraps(cluster_); }
  void CreateTopic(const std::string& topic, int partitions = 2) {
    rd_kafka_mock_topic_create(cluster_, topic.c_str(), partitions, 1);
  }
  void SetTopicError(const std::string& topic, rd_kafka_resp_err_t err) {
    rd_kafka_mock_topic_set_error(cluster_, topic.c_str(), err);
  }
  // Closes the broker's connections and refuses new ones, or takes them again.
  void SetBrokerUp(bool up) {
    if (up) {
      rd_kafka_mock_broker_set_up(cluster_, 1);
    } else {
      rd_kafka_mock_broker_set_down(cluster_, 1);
    }
  }

 private:
  rd_kafka_t* handle_ = nullptr;
  rd_kafka_mock_cluster_t* cluster_ = nullptr;
};

// An MQTT client of the broker at `address` for a test, its client ids starting with `prefix`.
inline std::shared_ptr<MQ> NewTestMQTTClient(const std::string& address, const std::string& prefix) {
  settings::MQTT config;
  std::tie(config.host, config.port) = HostPort(address);
  config.client_id_prefix = prefix;
  config.connect_timeout = 5;
  return NewMQTTClient(config);
}

// The messages of one project, taken by a client of its own. Take()
// publishes a closing marker and answers what came before it: the broker keeps the order
// of one connection's messages, so anything not there was not sent.
class ProjectSubscriber {
 public:
  // Connects the publisher the logic writes through and the subscriber; throws when the
  // broker delivers nothing.
  void Start(const std::string& address, const std::string& project) {
    project_ = project;
    settings::MQ config;
    config.mq_type = "MQTT";
    std::tie(config.mqtt.host, config.mqtt.port) = mq::testing::HostPort(address);
    config.mqtt.order = true;
    config.mqtt.qos = 1;
    config.mqtt.client_id_prefix = "project-test";
    // Both connect at once: a client whose connection starts while another of the process
    // is idle waits out the library's one-second poll of its sockets.
    publisher_ = mq::NewMQ(config, mq::FirstConnection::kInBackground);
    subscriber_ = mq::NewMQ(config, mq::FirstConnection::kInBackground);
    // One subscription to everything: one receiving task keeps the order across topics.
    subscriber_->Consume(ctx::Background(), {"#"}, -1, inbox_.handler());
    // The subscription is live once a marker comes through, which on a fresh connection
    // takes milliseconds: the marker goes again soon.
    if (!mq::testing::PublishUntilReceived(*publisher_, {"logHandle", project_, "ready"}, "ready", inbox_,
                                           std::chrono::seconds(30), std::chrono::milliseconds(20))) {
      throw std::runtime_error("the broker delivers nothing");
    }
    // A marker sent before the publisher's connection went out again from its offline
    // buffer: what comes up to a last marker is passed over.
    seen_ = inbox_.size();
    Take();
  }

  void Stop() {
    if (subscriber_) subscriber_->Close();
    if (publisher_) publisher_->Close();
  }

  std::shared_ptr<mq::MQ> publisher() const { return publisher_; }

  // The project's messages since the last call, in arrival order.
  std::vector<mq::testing::Received> Take() {
    // A served answer's messages are handed on once it was written: the client may read it
    // first.
    EXPECT_TRUE(ctx::WaitAfterAnswers(std::chrono::seconds(30)));
    const std::string marker = "end-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++markers_);
    publisher_->Publish(ctx::Background(), {"logHandle", project_, marker}, marker);
    EXPECT_TRUE(inbox_.WaitForPayload(marker, std::chrono::seconds(30)));
    std::vector<mq::testing::Received> out;
    const auto all = inbox_.messages();
    for (size_t i = seen_; i < all.size(); ++i) {
      const auto& m = all[i];
      seen_ = i + 1;
      if (m.payload == marker) break;
      if (m.topic.find("/" + project_ + "/") == std::string::npos) continue;  // another test's project
      out.push_back(m);
    }
    return out;
  }

 private:
  std::string project_;
  std::shared_ptr<mq::MQ> publisher_, subscriber_;
  mq::testing::Inbox inbox_;
  size_t seen_ = 0;
  size_t markers_ = 0;
};

}  // namespace mq::testing
