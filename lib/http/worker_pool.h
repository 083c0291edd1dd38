// A bounded set of threads that run request handlers, with a bounded queue: a handler
// may block (database, outside services) without stalling the I/O threads, and a
// flood of requests is refused instead of piling up without limit. Threads are made as
// the load asks for them (a job finding no idle thread), up to the limit, and each ends
// once it has found nothing to do for the quiet period: a start-up makes none, and a
// service gone quiet after a busy spell gives its threads (their stacks and allocator
// caches) back, the last one to end handing the allocator's free memory to the system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

class WorkerPool {
 public:
  // At most `threads` threads.
  WorkerPool(size_t threads, size_t queue_limit, std::chrono::milliseconds quiet = std::chrono::seconds(30));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the queue is full or the pool is stopping.
  bool Submit(std::function<void()> job);
  // Stops taking jobs, lets queued and running jobs finish within `grace`, then returns;
  // threads still busy after that are left to end on their own.
  void Stop(std::chrono::milliseconds grace);
  // The threads of the pool now.
  size_t Threads() const;

 private:
  // A thread waiting for work. Each has its own signal, so that a new job wakes the
  // thread that went idle last (its stack and caches are still warm) rather than any.
  struct Waiter {
    std::condition_variable cv;
    bool woken = false;
  };
  struct State {
    std::mutex mu;
    std::condition_variable idle_cv;
    std::deque<std::function<void()>> queue;
    std::vector<std::unique_ptr<Waiter>> waiters;  // one per thread, owned here
    std::vector<Waiter*> idle;                     // waiting threads, the latest last
    std::vector<std::thread> threads;
    size_t running = 0;
    bool stopping = false;
    std::chrono::milliseconds quiet{0};
  };
  static void Loop(std::shared_ptr<State> state, Waiter* me);
  // A thread that found nothing to do for the quiet period leaves the pool (state locked);
  // true when it was the last.
  static bool Leave(State& state, const Waiter* me);

  std::shared_ptr<State> state_;
  size_t max_threads_;
  size_t queue_limit_;
};

}  // namespace http
