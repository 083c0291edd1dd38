// The callback list of a client and the task that runs its connection events.
//
// Events run on a task of their own, in the order they happened, so that a callback may
// subscribe (which waits for the broker) without blocking the library thread that reported
// the connection. A callback that fails is logged and called again after a growing delay
// until it succeeds, a newer event makes it moot, or the client closes; one failed
// re-subscription must not end the service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/mq/mq.h"

namespace mq {

struct RetryDelays {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds max{30000};
};

class ConnectionEvents {
 public:
  ConnectionEvents(MQ& client, RetryDelays delays = {});
  ~ConnectionEvents();
  ConnectionEvents(const ConnectionEvents&) = delete;
  ConnectionEvents& operator=(const ConnectionEvents&) = delete;

  void Add(std::shared_ptr<Callback> callback);
  // Queue the events: Lost, then Connect of every callback in registration order.
  void Lost();
  void Connected();
  // Ends the task; queued events and pending retries are dropped.
  void Stop();

 private:
  enum class Kind { kLost, kConnect };
  // An event with the callbacks registered when it happened.
  struct Event {
    Kind kind;
    std::vector<std::shared_ptr<Callback>> callbacks;
  };
  void Push(Kind kind);
  void Run();
  // Calls one operation until it succeeds; false when it was abandoned.
  bool CallUntilDone(Kind kind, Callback& callback, std::unique_lock<std::mutex>& lock);

  MQ& client_;
  RetryDelays delays_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Callback>> callbacks_;
  std::deque<Event> queue_;
  bool stopping_ = false;
  std::thread task_;
};

}  // namespace mq
