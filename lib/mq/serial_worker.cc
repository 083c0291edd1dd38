#include "lib/mq/serial_worker.h"

#include <exception>

#include "lib/log/logger.h"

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
    // A job that throws ends itself only; the jobs queued after it still run.
    try {
      job();
    } catch (const std::exception& e) {
      logger::Errorf("消息处理任务错误:%v", e);
    } catch (...) {
      logger::Errorf("消息处理任务错误:%v", "unknown exception");
    }
    job = nullptr;
    lock.lock();
  }
}

}  // namespace mq
