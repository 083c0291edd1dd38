/*
 * Runs queued tasks on a pool of threads, with a chain of retries built on top. Submit files a
 * task under its due time and wakes a waiting thread or starts another; Work takes the earliest
 * due task, runs it unlocked and looks again. The queue, the counters and the thread map are
 * shared under mu_. Stop lets the queue drain within its limit, then joins the threads; a later
 * Stop finds none and returns.
 */
#include "lib/background/executor.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "lib/log/logger.h"

namespace background {

// A maximum below the minimum is raised to it: threads 2 with max_threads 0 gives a fixed pool of
// 2.
Executor::Executor(ExecutorOptions options)
    : options_(options),
      min_threads_(std::max<size_t>(1, options.threads)),
      max_threads_(std::max(min_threads_, options.max_threads)) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < min_threads_; ++i) StartThread();
}

void Executor::StartThread() {
  for (const std::thread::id id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    it->second.join();  // it has left its loop: the join does not wait
    threads_.erase(it);
  }
  finished_.clear();
  std::thread t([this] { Work(); });
  const std::thread::id id = t.get_id();
  threads_.emplace(id, std::move(t));
  ++live_;
}

Executor::~Executor() { Stop(std::chrono::milliseconds(0)); }

bool Executor::Submit(std::string what, std::function<void()> task, std::chrono::milliseconds delay) {
  bool stopped;
  {
    std::lock_guard lock(mu_);
    stopped = stopping_;
    if (!stopping_ && queue_.size() < options_.queue_limit) {
      queue_.emplace(Clock::now() + delay, Task{std::move(what), std::move(task)});
      // woken_ counts waiting threads already claimed by earlier tasks. With one waiting, a first
      // Submit wakes it (woken_ 1); a second, before that thread has run, finds 1 > 1 false and
      // may start a thread. A delayed task starts none, but a woken thread recomputes how long to
      // wait.
      if (waiting_ > woken_ || delay.count() > 0 || live_ >= max_threads_) {
        woken_ = std::min(woken_ + 1, waiting_);
        wake_.notify_one();
      } else {
        StartThread();  // every thread is busy: one more, up to the most
      }
      return true;
    }
    ++dropped_;
  }
  Drop(what, stopped ? "后台任务已停止" : "后台任务队列已满");
  return false;
}

// Call without mu_ held: dropped() locks it, and the mutex is not recursive.
void Executor::Drop(const std::string& what, const char* why) {
  logger::Warnf("%s, 丢弃: %s (累计 %d)", why, what, dropped());
}

void Executor::Work() {
  std::unique_lock lock(mu_);
  Clock::time_point idle_since = Clock::now();
  for (;;) {
    const bool due = !queue_.empty() && (draining_ || queue_.begin()->first <= Clock::now());
    if (!due) {
      if (queue_.empty() && stopping_) break;
      // A thread beyond the minimum that found nothing to do for the quiet period ends.
      const bool extra = live_ > min_threads_ && !stopping_;
      if (extra && Clock::now() - idle_since >= options_.quiet) break;
      Clock::time_point until = Clock::time_point::max();
      if (extra) until = idle_since + options_.quiet;
      if (!queue_.empty()) until = std::min(until, queue_.begin()->first);
      ++waiting_;
      if (until == Clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, until);
      }
      --waiting_;
      if (woken_ > 0) --woken_;
      continue;
    }
    // The task leaves the queue before it runs, and mu_ is released so that it can call Submit
    // itself, as a retry does.
    auto first = queue_.begin();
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
    idle_since = Clock::now();
    idle_.notify_all();
  }
  // mu_ has been held since the check against min_threads_, so two idle threads cannot both end on
  // the same count.
  --live_;
  finished_.push_back(std::this_thread::get_id());
  ended_.notify_all();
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
    // Moved out here and joined after the lock is released, since Work needs mu_ to leave its
    // loop.
    for (auto& [id, t] : threads_) threads.push_back(std::move(t));
    threads_.clear();
    finished_.clear();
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

size_t Executor::threads() const {
  std::lock_guard lock(mu_);
  return live_;
}

bool Executor::WaitThreads(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return ended_.wait_for(lock, limit, [&] { return live_ <= n; });
}

bool Executor::WaitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // A failed retry submits its successor while still counted in running_, so this wait covers the
  // whole chain.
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
    // The defaults give 500, 1000, 2000 and so on up to 16000, then 30000 ms, as 32000 exceeds the
    // cap.
    pause = pause.count() == 0 ? options.first_pause : std::min(options.max_pause, pause * 2);
    // The captured pointer keeps this object alive while queued; a refused Submit ends the chain.
    executor->Submit(what, [self = shared_from_this()] { self->Again(); }, pause);
  }

  void Again() {
    try {
      step();
      logger::Infof("后台重试成功: %s", what);
    } catch (const std::exception& e) {
      // failures starts at 1 for the direct run, so attempts 3 allows three retries: the third
      // failing makes it 4.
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
