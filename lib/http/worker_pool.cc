#include "lib/http/worker_pool.h"

namespace http {

WorkerPool::WorkerPool(size_t threads, size_t queue_limit)
    : state_(std::make_shared<State>()), queue_limit_(queue_limit) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back(Loop, state_);
}

WorkerPool::~WorkerPool() { Stop(std::chrono::seconds(10)); }

bool WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping || state_->queue.size() >= queue_limit_) return false;
    state_->queue.push_back(std::move(job));
  }
  state_->cv.notify_one();
  return true;
}

void WorkerPool::Loop(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(state->mu);
      state->cv.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->queue.empty()) return;  // stopping and drained
      job = std::move(state->queue.front());
      state->queue.pop_front();
      ++state->running;
    }
    job();
    job = nullptr;
    {
      std::lock_guard lock(state->mu);
      --state->running;
    }
    state->idle_cv.notify_all();
  }
}

void WorkerPool::Stop(std::chrono::milliseconds grace) {
  if (threads_.empty()) return;
  {
    std::unique_lock lock(state_->mu);
    state_->stopping = true;
    state_->cv.notify_all();
    state_->idle_cv.wait_for(lock, grace, [&] { return state_->queue.empty() && state_->running == 0; });
  }
  bool idle;
  {
    std::lock_guard lock(state_->mu);
    idle = state_->queue.empty() && state_->running == 0;
  }
  for (auto& t : threads_) {
    if (idle) {
      t.join();
    } else {
      t.detach();  // a handler that overstays the grace period must not hold up shutdown
    }
  }
  threads_.clear();
}

}  // namespace http
