// What the tests of the model logic's announcements share: a subscriber on the test MQTT
// broker that takes the messages of one project in the order they arrive, and a flow
// trigger double that records the table-change events it is handed.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/flow/logic.h"
#include "lib/crypto/random_id.h"
#include "lib/mq/mq.h"
#include "lib/mq/test_support.h"
#include "lib/testing/servers.h"

namespace model::testing {

// The messages of one project, taken by a client of its own. Take()
// publishes a closing marker and answers what came before it: the broker keeps the order
// of one connection's messages, so anything not there was not sent.
class BrokerSubscriber {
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
    config.mqtt.client_id_prefix = "model-test";
    publisher_ = mq::NewMQ(config);
    subscriber_ = mq::NewMQ(config);
    // One subscription to everything: one receiving task keeps the order across topics.
    subscriber_->Consume(ctx::Background(), {"#"}, -1, inbox_.handler());
    // The subscription is live once a marker comes through.
    if (!mq::testing::PublishUntilReceived(*publisher_, {"logHandle", project_, "ready"}, "ready", inbox_)) {
      throw std::runtime_error("the broker delivers nothing");
    }
    seen_ = inbox_.size();
  }

  void Stop() {
    if (subscriber_) subscriber_->Close();
    if (publisher_) publisher_->Close();
  }

  std::shared_ptr<mq::MQ> publisher() const { return publisher_; }

  // The project's messages since the last call, in arrival order.
  std::vector<mq::testing::Received> Take() {
    const std::string marker = "end-" + crypto::NewObjectID();
    publisher_->Publish(ctx::Background(), {"logHandle", project_, marker}, marker);
    EXPECT_TRUE(mq::testing::Eventually([&] { return inbox_.Has(marker); }));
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
};

// The table-change flow trigger: records each event, and fails when told to.
class RecordingTriggers : public flow::logic::Triggers {
 public:
  struct Call {
    std::string project, trigger_type, user_id;
    json::object event;
  };

  void TriggerTableModifyFlow(const ctx::Context&, const std::string& project, const std::string& trigger_type,
                              const std::string& user_id, const json::object& event) const override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back({project, trigger_type, user_id, event});
    }
    changed_.notify_all();
    if (fail) throw std::runtime_error("flows unreadable");
  }
  void TriggerLoginFlow(const ctx::Context&, const std::string&, const json::object&,
                        const std::map<std::string, std::set<std::string>>&) const override {}
  void TriggerExtModifyFlow(const ctx::Context&, const std::string&, const std::string&, const std::string&,
                            json::object&, const json::object&, std::string_view, const std::string&) const override {}

  // Waits (generously) for the n-th call and answers the calls so far.
  std::vector<Call> WaitFor(size_t n) const {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= n; });
    return calls_;
  }

  std::atomic<bool> fail{false};

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable std::vector<Call> calls_;
};

}  // namespace model::testing
