// A subscription to one or more channels on a connection of its own, kept up by a thread
// that reconnects with a growing delay after a loss and checks the connection with a PING
// every second. The callbacks run on that thread, one at a time:
//
//   redisdb::Subscriber sub(address, options, {"channel", "other"}, {
//       .subscribed = [] { /* every channel confirmed: load what was missed */ },
//       .message = [](std::string_view channel, std::string_view payload) { ... },
//       .lost = [] { /* nothing heard from now on until the next `subscribed` */ }});
//
// `live()` holds from the end of `subscribed` until the connection is lost or has been
// silent for longer than its liveness window (three PING periods).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/redis/address.h"
#include "lib/redis/connection.h"

namespace redisdb {

class Subscriber {
 public:
  struct Callbacks {
    std::function<void()> subscribed;
    std::function<void(std::string_view channel, std::string_view payload)> message;
    std::function<void()> lost;
  };

  Subscriber(Address address, NodeOptions options, std::vector<std::string> channels, Callbacks callbacks);
  ~Subscriber();  // stops the thread
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Ends the subscription and joins the thread: no callback runs once it returns, and
  // `live` and `caught_up` are false from then on. Idempotent.
  void Stop();

  bool live() const;
  // Nothing the server has sent is still waiting to be handed to `message`: no unread
  // bytes on the connection and no reply being handed over. False without a connection.
  bool caught_up() const;

 private:
  void Loop();
  // One connection's life: false when stopped.
  bool Session();
  void MarkLost();

  const Address address_;
  const NodeOptions options_;
  const std::vector<std::string> channels_;
  const Callbacks callbacks_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> confirmed_{false};
  bool was_confirmed_ = false;  // the thread's own: whether `lost` is owed
  std::atomic<int64_t> last_heard_ms_{0};  // steady clock
  std::atomic<int> fd_{-1};                // the connection's socket while subscribed
  std::atomic<bool> busy_{false};          // replies read but not yet handed over
  std::mutex stopping_;  // one joins the thread
  std::thread thread_;
};

}  // namespace redisdb
