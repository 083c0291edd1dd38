#include "lib/mq/ordered_sender.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/mq/test_support.h"
#include "lib/testing/captured_log.h"

namespace mq {
namespace {

// A send that records payloads and, while held, blocks until released, so that the queue
// behind it fills as it would behind a slow broker.
class HeldSend {
 public:
  OrderedSender::Send Send() {
    return [this](OrderedSender::Message m) {
      std::unique_lock lock(mu_);
      ++entered_;
      changed_.wait(lock, [this] { return !held_; });
      if (m.payload == "fail") throw std::runtime_error("broker refused");
      sent_.push_back(m.payload);
    };
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until the task is inside the n-th send.
  bool Entered(int n) {
    return testing::Eventually([&] {
      std::lock_guard lock(mu_);
      return entered_ >= n;
    });
  }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  int entered_ = 0;
  std::vector<std::string> sent_;
};

OrderedSender::Message Payload(std::string p) { return {{"logHandle", "p"}, std::move(p), ""}; }

TEST(OrderedSenderTest, SendsInOrderAndAFailureDoesNotStopTheRest) {
  testing_support::CapturedLog log(4);
  HeldSend held;
  OrderedSender sender("test", held.Send());
  for (const char* p : {"a", "fail", "b", "c"}) EXPECT_TRUE(sender.Queue(Payload(p)));
  ASSERT_TRUE(sender.WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(held.Sent(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(log.Count("ERROR", "broker refused"), 1);
  EXPECT_EQ(sender.dropped(), 0u);
}

// Behind a send that does not return, the bounds hold: by count, and by bytes (a message
// larger than the byte bound alone still goes when nothing waits).
TEST(OrderedSenderTest, BeyondEitherBoundAMessageIsDroppedAndCounted) {
  testing_support::CapturedLog log(4);
  HeldSend held;
  held.Hold();
  OrderedSender sender("test", held.Send(), {3, 10});
  EXPECT_TRUE(sender.Queue(Payload("first")));  // taken by the task, held in the send
  ASSERT_TRUE(held.Entered(1));
  EXPECT_TRUE(sender.Queue(Payload("0123456789abc")));  // over the bytes, but alone
  EXPECT_FALSE(sender.Queue(Payload("x")));             // the bytes bound
  held.Release();
  ASSERT_TRUE(sender.WaitIdle(std::chrono::seconds(30)));
  held.Hold();
  EXPECT_TRUE(sender.Queue(Payload("held")));
  ASSERT_TRUE(held.Entered(3));
  for (const char* p : {"1", "2", "3"}) EXPECT_TRUE(sender.Queue(Payload(p)));
  EXPECT_FALSE(sender.Queue(Payload("4")));  // the count bound
  EXPECT_EQ(sender.dropped(), 2u);
  EXPECT_GE(log.Count("WARN", "已满"), 1);
  held.Release();
  ASSERT_TRUE(sender.WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(held.Sent(), (std::vector<std::string>{"first", "0123456789abc", "held", "1", "2", "3"}));
}

TEST(OrderedSenderTest, StopSendsWhatIsQueuedThenTakesNoMore) {
  HeldSend held;
  OrderedSender sender("test", held.Send());
  for (int i = 0; i < 100; ++i) sender.Queue(Payload(std::to_string(i)));
  sender.Stop(std::chrono::seconds(30));
  ASSERT_EQ(held.Sent().size(), 100u);
  EXPECT_EQ(held.Sent().back(), "99");
  EXPECT_FALSE(sender.Queue(Payload("late")));
  EXPECT_EQ(sender.dropped(), 1u);
  sender.Stop(std::chrono::seconds(1));  // a second stop is harmless
}

// A send that hangs past the limit: the queued messages are dropped and counted, and Stop
// returns once the hanging send does.
TEST(OrderedSenderTest, StopDropsWhatTheTimeLimitLeaves) {
  testing_support::CapturedLog log(4);
  HeldSend held;
  held.Hold();
  OrderedSender sender("test", held.Send());
  sender.Queue(Payload("hanging"));
  ASSERT_TRUE(held.Entered(1));
  for (const char* p : {"a", "b"}) sender.Queue(Payload(p));
  // Released once Stop has given up on the queue, so that Stop is seen waiting for it.
  std::thread release([&] {
    testing::Eventually([&] { return log.Count("WARN", "停止时未发完") == 1; });
    held.Release();
  });
  sender.Stop(std::chrono::milliseconds(1));
  release.join();
  EXPECT_EQ(held.Sent(), (std::vector<std::string>{"hanging"}));
  EXPECT_EQ(sender.dropped(), 2u);
}

}  // namespace
}  // namespace mq
