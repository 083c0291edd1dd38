#include "lib/http/worker_pool.h"

#include <malloc.h>

#include <algorithm>

#include "lib/log/logger.h"

namespace http {

WorkerPool::WorkerPool(size_t threads, size_t queue_limit, std::chrono::milliseconds quiet)
    : state_(std::make_shared<State>()), max_threads_(threads), queue_limit_(queue_limit) {
  state_->quiet = quiet;
}

WorkerPool::~WorkerPool() { Stop(std::chrono::seconds(10)); }

bool WorkerPool::Submit(std::function<void()> job) {
  Waiter* wake = nullptr;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping || state_->queue.size() >= queue_limit_) return false;
    state_->queue.push_back(std::move(job));
    if (!state_->idle.empty()) {
      wake = state_->idle.back();
      state_->idle.pop_back();
      wake->woken = true;
    } else if (state_->threads.size() < max_threads_) {
      // Made under the lock, so that a stop never misses a thread; the new thread takes
      // the lock (and a job) once this returns.
      state_->waiters.push_back(std::make_unique<Waiter>());
      state_->threads.emplace_back(Loop, state_, state_->waiters.back().get());
    }
  }
  // The waiter belongs to the shared state, so it outlives its thread.
  if (wake != nullptr) wake->cv.notify_one();
  return true;
}

namespace worker_pool_detail {

// A job answers its own faults; one that still throws is logged and the thread goes on.
void RunJob(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    logger::Errorf("HTTP工作线程任务出错：%s", e.what());
  } catch (...) {
    logger::Errorf("HTTP工作线程任务出错：%s", "unknown exception");
  }
}

}  // namespace worker_pool_detail

void WorkerPool::Loop(std::shared_ptr<State> state, Waiter* me) {
  std::unique_lock lock(state->mu);
  for (;;) {
    while (!state->stopping && state->queue.empty()) {
      me->woken = false;
      state->idle.push_back(me);
      const bool called = me->cv.wait_for(lock, state->quiet, [&] { return me->woken || state->stopping; });
      if (!me->woken) std::erase(state->idle, me);  // stopping, or quiet
      if (!called) {
        const bool last = Leave(*state, me);
        lock.unlock();
        // The whole pool went quiet: what the busy spell freed goes back to the system.
        if (last) ::malloc_trim(0);
        return;
      }
    }
    if (state->queue.empty()) return;  // stopping and drained
    std::function<void()> job = std::move(state->queue.front());
    state->queue.pop_front();
    ++state->running;
    lock.unlock();
    worker_pool_detail::RunJob(job);
    job = nullptr;
    lock.lock();
    --state->running;
    // Only a stop waits for the pool to go idle.
    if (state->stopping) state->idle_cv.notify_all();
  }
}

bool WorkerPool::Leave(State& state, const Waiter* me) {
  // Detached: the thread ends on its own, holding the state it shares until it returns.
  const auto self = std::find_if(state.threads.begin(), state.threads.end(),
                                 [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
  if (self != state.threads.end()) {
    self->detach();
    state.threads.erase(self);
  }
  std::erase_if(state.waiters, [&](const std::unique_ptr<Waiter>& w) { return w.get() == me; });
  return state.threads.empty();
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads.size();
}

void WorkerPool::Stop(std::chrono::milliseconds grace) {
  std::vector<std::thread> threads;
  bool idle;
  {
    std::unique_lock lock(state_->mu);
    state_->stopping = true;
    for (auto& w : state_->waiters) w->cv.notify_all();
    state_->idle_cv.wait_for(lock, grace, [&] { return state_->queue.empty() && state_->running == 0; });
    idle = state_->queue.empty() && state_->running == 0;
    threads.swap(state_->threads);
  }
  for (auto& t : threads) {
    if (idle) {
      t.join();
    } else {
      t.detach();  // a handler that overstays the grace period must not hold up shutdown
    }
  }
}

}  // namespace http
