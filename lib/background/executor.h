// Work that runs after an answer: the follow-up steps of a committed write (cache drops,
// messages, logs) retried where they failed.
//
// A fixed pool of threads over one queue of a bounded length. A task beyond the bound is
// dropped, counted and logged at warn level; so are the tasks still queued when Stop's time
// limit ends. The service holds one (core/app offers it in the object graph).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace background {

struct ExecutorOptions {
  size_t threads = 2;
  size_t queue_limit = 10000;
};

class Executor {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Executor(ExecutorOptions options = {});
  ~Executor();  // Stop with no time to drain
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues the task to run at once, or after `delay`. False when it was dropped (queue full,
  // or stopped). `what` names it in the log lines.
  bool Submit(std::string what, std::function<void()> task, std::chrono::milliseconds delay = {});

  // Takes no more tasks and runs the queued ones, delayed ones at once, until the queue is
  // empty or `limit` has passed; what is left is dropped. Waits for the running tasks.
  void Stop(std::chrono::milliseconds limit);

  uint64_t dropped() const;
  size_t queued() const;
  // Waits until nothing is queued or running (tests and benchmarks), at most `limit`.
  bool WaitIdle(std::chrono::milliseconds limit) const;

 private:
  struct Task {
    std::string what;
    std::function<void()> run;
  };
  void Work();
  void Drop(const std::string& what, const char* why);

  const ExecutorOptions options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  mutable std::condition_variable idle_;
  std::multimap<Clock::time_point, Task> queue_;  // by the time each is due
  size_t running_ = 0;
  bool stopping_ = false;
  bool draining_ = false;  // during Stop: delayed tasks are due at once
  uint64_t dropped_ = 0;
  std::vector<std::thread> threads_;
};

struct RetryOptions {
  int attempts = 8;                               // retries after the first failure (some 90 s in all)
  std::chrono::milliseconds first_pause{500};     // doubled after each failure
  std::chrono::milliseconds max_pause{30000};
};

// Runs the step now. When it throws, the failure is logged at warn level and the step is
// retried on the executor with growing pauses; the caller goes on as though it had run. A
// null executor leaves the step to the log alone.
void RunOrRetry(Executor* executor, const std::string& what, std::function<void()> step, RetryOptions options = {});

}  // namespace background
