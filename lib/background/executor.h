// Work that runs after an answer: the follow-up steps of a committed write (cache drops,
// messages, logs) retried where they failed.
//
// A pool of threads over one queue of a bounded length. A task beyond the bound is
// dropped, counted and logged at warn level; so are the tasks still queued when Stop's time
// limit ends. The pool keeps its minimum of threads; where the options allow more, a task
// that finds no thread free starts one, and a thread beyond the minimum ends once it has
// found nothing to do for the quiet period. The service holds one (core/app offers it in
// the object graph).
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
  size_t threads = 2;  // the minimum, kept while the pool runs
  size_t queue_limit = 10000;
  size_t max_threads = 0;  // the most at once; 0 or at most `threads`: a fixed pool
  std::chrono::milliseconds quiet{30000};  // the idle time after which a thread beyond the minimum ends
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
  // The threads of the pool now.
  size_t threads() const;
  // Waits until the pool has at most n threads, at most `limit`.
  bool WaitThreads(size_t n, std::chrono::milliseconds limit) const;
  // Waits until nothing is queued or running (tests and benchmarks), at most `limit`.
  bool WaitIdle(std::chrono::milliseconds limit) const;

 private:
  struct Task {
    std::string what;
    std::function<void()> run;
  };
  void Work();
  // Starts a thread, joining those that ended first. Called with mu_ held.
  void StartThread();
  void Drop(const std::string& what, const char* why);

  const ExecutorOptions options_;
  const size_t min_threads_;
  const size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  mutable std::condition_variable idle_;
  mutable std::condition_variable ended_;  // a thread ended
  std::multimap<Clock::time_point, Task> queue_;  // by the time each is due
  size_t running_ = 0;
  size_t waiting_ = 0;  // threads waiting for a task
  size_t woken_ = 0;    // of them, those a new task has woken
  size_t live_ = 0;     // threads that have not ended
  bool stopping_ = false;
  bool draining_ = false;  // during Stop: delayed tasks are due at once
  uint64_t dropped_ = 0;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;  // threads that ended, to join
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
