// Messages published while a client's broker connection is down: kept in their order up to
// a bound and sent when the connection is back. Beyond the bound the oldest are dropped,
// counted and logged at warn level. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mq {

class OfflineBuffer {
 public:
  struct Message {
    std::vector<std::string> topic{};
    std::string payload{};
    std::string exchange{};  // RabbitMQ's; empty elsewhere
  };
  // Sends one message now; throws when it cannot (the connection went again).
  using Send = std::function<void(const Message&)>;

  OfflineBuffer(std::string client, size_t limit);

  // Sends the message through `send` unless the connection is down (`connected` false) or
  // earlier messages still wait: then it waits behind them. A send that throws while the
  // connection is gone keeps the message too; other failures reach the caller.
  void Publish(Message message, bool connected, const Send& send, const std::function<bool()>& still_connected);

  // Sends the kept messages in order until one fails; that one and the rest stay.
  // Returns how many went out.
  size_t Flush(const Send& send);

  size_t size() const;
  uint64_t dropped() const;

 private:
  void KeepLocked(Message message);

  const std::string client_;
  const size_t limit_;
  mutable std::mutex mu_;
  std::deque<Message> kept_;
  std::atomic<size_t> waiting_{0};  // kept_.size(), read without the lock
  uint64_t dropped_ = 0;
};

}  // namespace mq
