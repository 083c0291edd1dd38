#include "lib/mq/serial_worker.h"

namespace mq {

SerialWorker::SerialWorker(size_t capacity)
    : state_(std::make_shared<State>()), task_() {
  state_->capacity = capacity;
  task_ = std::thread(&SerialWorker::Run, state_);
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (task_.get_id() == std::this_thread::get_id()) {
    task_.detach();  // dropped by one of its own jobs: the task ends after the queue
  } else {
    task_.join();
  }
}

void SerialWorker::Post(std::function<void()> job) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  s.changed.wait(lock, [&s] { return s.stopping || s.jobs.size() < s.capacity; });
  if (s.stopping) return;
  s.jobs.push_back(std::move(job));
  s.changed.notify_all();
}

void SerialWorker::Run(std::shared_ptr<State> state) {
  State& s = *state;
  std::unique_lock lock(s.mu);
  while (true) {
    s.changed.wait(lock, [&s] { return s.stopping || !s.jobs.empty(); });
    if (s.jobs.empty()) return;
    std::function<void()> job = std::move(s.jobs.front());
    s.jobs.pop_front();
    s.changed.notify_all();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace mq
