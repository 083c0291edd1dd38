// Messages handed to one task that sends them in the order given, so that a publisher goes
// on as soon as its message is queued instead of waiting for the broker's round trip. The
// queue is bounded by count and by payload bytes: a message beyond either bound is dropped,
// counted and logged at warn level (once per thousand drops). Stop sends what is queued until
// a time limit and drops the rest the same way. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "lib/mq/offline_buffer.h"

namespace mq {

struct OrderedSenderLimits {
  size_t messages = 10000;
  size_t bytes = size_t{64} << 20;
};

class OrderedSender {
 public:
  using Message = OfflineBuffer::Message;
  // Sends one message; a throw is logged and the next message goes on.
  using Send = std::function<void(Message)>;

  OrderedSender(std::string client, Send send, OrderedSenderLimits limits = {});
  ~OrderedSender();  // Stop with no time to drain
  OrderedSender(const OrderedSender&) = delete;
  OrderedSender& operator=(const OrderedSender&) = delete;

  // False when the message was dropped (a bound reached, or stopped).
  bool Queue(Message message);

  // Takes no more messages, sends the queued ones until the queue is empty or `limit` has
  // passed, drops what is left and waits for the send in progress. Safe to call twice.
  void Stop(std::chrono::milliseconds limit);

  uint64_t dropped() const;
  // Waits until nothing is queued or being sent, at most `limit` (tests and benchmarks).
  bool WaitIdle(std::chrono::milliseconds limit) const;

 private:
  void Run();
  void CountDropLocked(size_t n, const char* why);

  const std::string client_;
  const Send send_;
  const OrderedSenderLimits limits_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  mutable std::condition_variable idle_;
  std::deque<Message> queue_;
  size_t bytes_ = 0;
  bool sending_ = false;
  bool stopping_ = false;
  uint64_t dropped_ = 0;
  std::thread task_;
};

}  // namespace mq
