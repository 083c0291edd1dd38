// The fan-out: a small pool that hands each broker value to the subscribers of its
// project, so that the broker's delivery thread never waits for a session. Its queue is
// bounded: a value that finds it full is dropped, counted and logged at warn level.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace realtime::hub {

class FanOut {
 public:
  FanOut(size_t threads, size_t queue_limit);
  ~FanOut();
  FanOut(const FanOut&) = delete;
  FanOut& operator=(const FanOut&) = delete;

  // False when the queue is full or the pool stopped.
  bool Post(std::function<void()> task);
  // Runs what is queued, then ends the threads.
  void Stop();
  // Returns once every task posted before has run.
  void Drain();
  uint64_t dropped() const { return dropped_; }

 private:
  void Loop();

  size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::condition_variable idle_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::atomic<uint64_t> dropped_{0};
  std::vector<std::thread> threads_;
};

}  // namespace realtime::hub
