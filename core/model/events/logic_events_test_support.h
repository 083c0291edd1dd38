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
#include "lib/mq/factory.h"
#include "lib/mq/mq.h"
#include "lib/mq/test_support.h"
#include "lib/testing/servers.h"

namespace model::testing {

using BrokerSubscriber = mq::testing::ProjectSubscriber;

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
