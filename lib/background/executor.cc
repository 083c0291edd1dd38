#include "lib/background/executor.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "lib/log/logger.h"

namespace background {

Executor::Executor(ExecutorOptions options) : options_(options) {
  const size_t n = std::max<size_t>(1, options_.threads);
  threads_.reserve(n);
  for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
}

Executor::~Executor() { Stop(std::chrono::milliseconds(0)); }

bool Executor::Submit(std::string what, std::function<void()> task, std::chrono::milliseconds delay) {
  bool stopped;
  {
    std::lock_guard lock(mu_);
    stopped = stopping_;
    if (!stopping_ && queue_.size() < options_.queue_limit) {
      queue_.emplace(Clock::now() + delay, Task{std::move(what), std::move(task)});
      wake_.notify_one();
      return true;
    }
    ++dropped_;
  }
  Drop(what, stopped ? "后台任务已停止" : "后台任务队列已满");
  return false;
}

void Executor::Drop(const std::string& what, const char* why) {
  logger::Warnf("%s, 丢弃: %s (累计 %d)", why, what, dropped());
}

void Executor::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    if (!draining_ && first->first > Clock::now()) {
      wake_.wait_until(lock, first->first);
      continue;
    }
    Task task = std::move(first->second);
    queue_.erase(first);
    ++running_;
    lock.unlock();
    try {
      task.run();
    } catch (const std::exception& e) {
      logger::Warnf("后台任务失败: %s: %s", task.what, e.what());
    } catch (...) {
      logger::Warnf("后台任务失败: %s", task.what);
    }
    lock.lock();
    --running_;
    idle_.notify_all();
  }
}

void Executor::Stop(std::chrono::milliseconds limit) {
  std::vector<std::thread> threads;
  std::vector<std::string> left;
  {
    std::unique_lock lock(mu_);
    if (threads_.empty()) return;
    stopping_ = true;
    draining_ = true;
    wake_.notify_all();
    idle_.wait_for(lock, limit, [&] { return queue_.empty(); });
    for (auto& [due, task] : queue_) left.push_back(task.what);
    dropped_ += queue_.size();
    queue_.clear();
    wake_.notify_all();
    threads.swap(threads_);
  }
  for (const std::string& what : left) Drop(what, "服务停止时后台任务未完成");
  for (auto& t : threads) t.join();
}

uint64_t Executor::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

size_t Executor::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

bool Executor::WaitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, limit, [&] { return queue_.empty() && running_ == 0; });
}

namespace {

struct Retry : std::enable_shared_from_this<Retry> {
  Executor* executor;
  std::string what;
  std::function<void()> step;
  RetryOptions options;
  int failures = 0;
  std::chrono::milliseconds pause{0};

  void Later() {
    pause = pause.count() == 0 ? options.first_pause : std::min(options.max_pause, pause * 2);
    executor->Submit(what, [self = shared_from_this()] { self->Again(); }, pause);
  }

  void Again() {
    try {
      step();
      logger::Infof("后台重试成功: %s", what);
    } catch (const std::exception& e) {
      if (++failures > options.attempts) {
        logger::Warnf("后台重试放弃: %s: %s", what, e.what());
        return;
      }
      Later();
    }
  }
};

}  // namespace

void RunOrRetry(Executor* executor, const std::string& what, std::function<void()> step, RetryOptions options) {
  try {
    step();
    return;
  } catch (const std::exception& e) {
    logger::Warnf("后续步骤失败, 稍后重试: %s: %s", what, e.what());
  }
  if (!executor || options.attempts <= 0) return;
  auto retry = std::make_shared<Retry>();
  retry->executor = executor;
  retry->what = what;
  retry->step = std::move(step);
  retry->options = options;
  retry->failures = 1;
  retry->Later();
}

}  // namespace background
