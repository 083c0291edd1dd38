/*
 * Checks which messages an OfflineBuffer holding at most three sends, keeps or drops as the
 * connection goes and returns. The fixture plays the broker with two flags, one for the connection
 * state and one that makes sends throw, and records the payloads that went out.
 */
#include "lib/mq/offline_buffer.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/testing/captured_log.h"

namespace mq {
namespace {

using Message = OfflineBuffer::Message;

class OfflineBufferTest : public ::testing::Test {
 protected:
  void Publish(const std::string& payload) {
    buffer_.Publish({{"t"}, payload, ""}, connected_, send_, [this] { return connected_; });
  }
  std::vector<std::string> Sent() const { return sent_; }

  bool connected_ = true;
  bool fail_ = false;
  std::vector<std::string> sent_;
  OfflineBuffer::Send send_ = [this](const Message& m) {
    if (fail_) throw std::runtime_error("broker gone");
    sent_.push_back(m.payload);
  };
  OfflineBuffer buffer_{"test", 3};
};

TEST_F(OfflineBufferTest, KeepsTheNewestWhileAwayAndSendsThemInOrderWhenBack) {
  testing_support::CapturedLog log(4);
  Publish("a");
  connected_ = false;
  // With room for three, "e" pushes out "b"; that first drop is the one that logs.
  for (const char* p : {"b", "c", "d", "e"}) Publish(p);
  EXPECT_EQ(buffer_.size(), 3u);
  EXPECT_EQ(buffer_.dropped(), 1u);
  EXPECT_EQ(log.Count("WARN", "丢弃最早的消息"), 1);

  connected_ = true;
  Publish("f");  // waits behind the kept ones rather than overtaking them
  EXPECT_EQ(Sent(), (std::vector<std::string>{"a"}));
  // "f" took the place of "c", so "d", "e" and "f" remain.
  EXPECT_EQ(buffer_.Flush(send_), 3u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"a", "d", "e", "f"}));
  Publish("g");
  EXPECT_EQ(Sent().back(), "g");
}

TEST_F(OfflineBufferTest, AFlushThatFailsKeepsTheRestAndALiveFailureReachesTheCaller) {
  connected_ = false;
  Publish("a");
  Publish("b");
  connected_ = true;
  fail_ = true;
  // The send throws before its message is taken off, so "a" stays in front, and Flush returns 0
  // instead of throwing.
  EXPECT_EQ(buffer_.Flush(send_), 0u);
  EXPECT_EQ(buffer_.size(), 2u);
  fail_ = false;
  EXPECT_EQ(buffer_.Flush(send_), 2u);

  // Connected all along: the failure is the caller's, nothing is kept.
  fail_ = true;
  EXPECT_THROW(Publish("c"), std::runtime_error);
  EXPECT_EQ(buffer_.size(), 0u);
  // The send fails because the connection went: kept.
  send_ = [this](const Message&) {
    // The buffer asks for the connection state after the throw, so clearing the flag here makes it
    // keep the message.
    connected_ = false;
    throw std::runtime_error("lost");
  };
  EXPECT_NO_THROW(Publish("d"));
  EXPECT_EQ(buffer_.size(), 1u);
}

}  // namespace
}  // namespace mq
