/*
 * Runs posted tasks on a fixed set of worker threads, never two with the same key at once. Post
 * queues a task, a worker in Work marks its key busy, runs it unlocked and then frees the key, and
 * each of these steps wakes the waiters on the one condition variable. Close drops queued tasks,
 * while a running one ends only when it returns, so long runs must poll their Going.
 */
#include "core/record/archive/runner.h"

#include <exception>

#include "lib/log/logger.h"

namespace record::archive::logic {

Runner::Runner(size_t workers, std::chrono::seconds limit) : limit_(limit) {
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

Runner::~Runner() { Close(); }

bool Runner::Post(std::string key, Run run) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  queue_.push_back({std::move(key), std::move(run)});
  changed_.notify_all();
  return true;
}

void Runner::WaitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return queue_.empty() && busy_.empty(); });
}

void Runner::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_ && workers_.empty()) return;
    closed_ = true;
    queue_.clear();
    changed_.notify_all();
  }
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  workers_.clear();
}

void Runner::Work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      std::deque<Task>::iterator next;
      // Takes the first task whose key is free: with a, a, b queued and a busy, b runs next and
      // the second a keeps its place.
      changed_.wait(lock, [&] {
        if (closed_) return true;
        next = queue_.begin();
        while (next != queue_.end() && busy_.contains(next->key)) ++next;
        return next != queue_.end();
      });
      if (closed_) return;
      task = std::move(*next);
      queue_.erase(next);
      busy_.insert(task.key);
    }
    // The limit counts from the start of the run, so time spent in the queue does not use it up.
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    const Going going = [this, deadline] {
      std::lock_guard lock(mu_);
      return !closed_ && std::chrono::steady_clock::now() < deadline;
    };
    try {
      task.run(going);
    } catch (const std::exception& e) {
      logger::Errorf("归档或清除任务失败:%s", e.what());
    }
    std::lock_guard lock(mu_);
    busy_.erase(task.key);
    changed_.notify_all();
  }
}

}  // namespace record::archive::logic
