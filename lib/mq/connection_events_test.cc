/*
 * Checks the order, the retries and the abandoning of connection events with callbacks that write
 * their calls into a journal. The events run on another thread, so each test polls until the
 * journal has the expected length and then compares its contents. The client, the mutex and the
 * journal belong to the fixture while ConnectionEvents is local to each test, so its thread has
 * ended before they are destroyed.
 */
#include "lib/mq/connection_events.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "lib/mq/test_support.h"

namespace mq {
namespace {

using testing::Eventually;

// The client the events hand to the callbacks; these tests never use it.
class UnusedClient : public MQ {
 public:
  // Within this class Callback names the method, so the type has to be written as mq::Callback.
  void Callback(std::shared_ptr<mq::Callback>) override {}
  void Consume(const ctx::Context&, const std::vector<std::string>&, int, Handler) override {}
  void Publish(const ctx::Context&, const std::vector<std::string>&, std::string_view) override {}
  void UnSubscription(const ctx::Context&, const std::vector<std::string>&) override {}
  void Close() override {}
};

// Records its calls into a shared journal; Connect fails the first `failures` times.
class Recorder : public Callback {
 public:
  Recorder(std::string name, std::vector<std::string>& journal, std::mutex& mu, int failures = 0)
      : name_(std::move(name)), journal_(journal), mu_(mu), failures_(failures) {}
  void Connect(MQ&) override {
    std::lock_guard lock(mu_);
    // Recorded before the throw, so failed attempts appear in the journal too.
    journal_.push_back(name_ + ".connect");
    if (failures_ > 0) {
      --failures_;
      throw std::runtime_error("subscribe failed");
    }
  }
  void Lost(MQ&) override {
    std::lock_guard lock(mu_);
    journal_.push_back(name_ + ".lost");
  }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
  std::mutex& mu_;
  int failures_;
};

class ConnectionEventsTest : public ::testing::Test {
 protected:
  std::vector<std::string> Journal() {
    // The task may be appending at the same time, so a copy is taken under the lock that Recorder
    // uses.
    std::lock_guard lock(mu_);
    return journal_;
  }
  std::shared_ptr<Recorder> Make(std::string name, int failures = 0) {
    return std::make_shared<Recorder>(std::move(name), journal_, mu_, failures);
  }

  UnusedClient client_;
  std::mutex mu_;
  std::vector<std::string> journal_;
};

TEST_F(ConnectionEventsTest, RunsEventsInOrderOfRegistration) {
  ConnectionEvents events(client_, {std::chrono::milliseconds(5), std::chrono::milliseconds(20)});
  events.Add(Make("a"));
  events.Add(Make("b"));
  events.Lost();
  // Connected may be queued while the Lost calls still run; it does not cut them short, because
  // only a failed call gives way to a newer event.
  events.Connected();
  std::vector<std::string> want = {"a.lost", "b.lost", "a.connect", "b.connect"};
  ASSERT_TRUE(Eventually([&] { return Journal().size() == want.size(); }));
  EXPECT_EQ(Journal(), want);
}

TEST_F(ConnectionEventsTest, CallbackAddedAfterAnEventWaitsForTheNext) {
  ConnectionEvents events(client_, {std::chrono::milliseconds(5), std::chrono::milliseconds(20)});
  events.Add(Make("a"));
  events.Connected();
  // Connected has already copied the list with "a" alone, so "b" first hears of the Lost that
  // follows, however late the task gets to run.
  events.Add(Make("b"));
  events.Lost();
  std::vector<std::string> want = {"a.connect", "a.lost", "b.lost"};
  ASSERT_TRUE(Eventually([&] { return Journal().size() == want.size(); }));
  EXPECT_EQ(Journal(), want);
}

TEST_F(ConnectionEventsTest, FailedCallbackIsRetriedAndTheProcessGoesOn) {
  ConnectionEvents events(client_, {std::chrono::milliseconds(5), std::chrono::milliseconds(20)});
  // Two failures mean three calls, with waits of 5 and 10 ms between them; "b" has its turn only
  // once "a" has succeeded.
  events.Add(Make("a", 2));
  events.Add(Make("b"));
  events.Connected();
  std::vector<std::string> want = {"a.connect", "a.connect", "a.connect", "b.connect"};
  ASSERT_TRUE(Eventually([&] { return Journal().size() == want.size(); }));
  EXPECT_EQ(Journal(), want);
}

TEST_F(ConnectionEventsTest, NewerEventEndsTheRetries) {
  // A delay no loaded machine reaches: the retry would come only after the Lost that follows.
  ConnectionEvents events(client_, {std::chrono::minutes(10), std::chrono::minutes(10)});
  // Far more failures than the test has attempts, so only the newer event can end the retries.
  events.Add(Make("a", 1000));
  events.Connected();
  ASSERT_TRUE(Eventually([&] { return Journal().size() == 1; }));
  // This may come before the retry wait begins or during it. The wait tests the queue before it
  // sleeps, so Connect is given up in both cases and "a.lost" follows without the ten minutes.
  events.Lost();
  ASSERT_TRUE(Eventually([&] { return Journal().size() == 2; }));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"a.connect", "a.lost"}));
  events.Stop();  // returns at once although a retry is due
}

}  // namespace
}  // namespace mq
