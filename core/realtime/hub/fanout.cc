#include "core/realtime/hub/fanout.h"

#include <algorithm>

#include "lib/log/logger.h"

namespace realtime::hub {

FanOut::FanOut(size_t threads, size_t queue_limit) : limit_(std::max<size_t>(1, queue_limit)) {
  for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) threads_.emplace_back([this] { Loop(); });
}

FanOut::~FanOut() { Stop(); }

bool FanOut::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_ && queue_.size() < limit_) {
      queue_.push_back(std::move(task));
      cv_.notify_one();
      return true;
    }
  }
  const uint64_t n = ++dropped_;
  logger::Warnf("实时推送队列已满，丢弃消息，累计丢弃%d条", n);
  return false;
}

void FanOut::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void FanOut::Drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return (queue_.empty() && running_ == 0) || threads_.empty(); });
}

void FanOut::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    try {
      task();
    } catch (const std::exception& e) {
      logger::Errorf("实时推送分发出错：%s", e.what());
    }
    std::lock_guard lock(mu_);
    if (--running_ == 0 && queue_.empty()) idle_.notify_all();
  }
}

}  // namespace realtime::hub
