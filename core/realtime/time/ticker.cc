/*
 * Sends texts at fixed periods from one thread, which sleeps until the earliest entry of a queue
 * ordered by due time. Add makes the first send on the caller's thread and then queues the stream;
 * Loop makes the later ones.
 */
#include "core/realtime/time/ticker.h"

#include "lib/log/logger.h"

namespace realtime::time {

int64_t NowMilli() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Ticker::Ticker() : thread_([this] { Loop(); }) {}

Ticker::~Ticker() { Stop(); }

void Ticker::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Ticker::Tick(Stream& s) {
  auto ch = s.channel.lock();
  if (!ch || ch->closed()) return false;
  if (ch->Send(s.text())) return true;
  logger::Errorf("发送时间数据错误,%s", "连接已关闭");
  return false;
}

void Ticker::Add(std::shared_ptr<http::PushChannel> channel, std::chrono::milliseconds period,
                 std::function<std::string()> text) {
  auto s = std::make_shared<Stream>(Stream{std::chrono::steady_clock::now() + period, channel, period, std::move(text)});
  if (!Tick(*s)) return;
  std::lock_guard lock(mu_);
  if (stopping_) return;
  queue_.push(std::move(s));
  // Wakes Loop to look again, as the new stream may be due before the one it waits for.
  cv_.notify_all();
}

void Ticker::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const auto due = queue_.top()->due;
    if (std::chrono::steady_clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    auto s = queue_.top();
    // Taken out before the lock is released, since `due` orders the queue and must not change
    // inside it.
    queue_.pop();
    lock.unlock();
    const bool goes_on = Tick(*s);
    lock.lock();
    if (goes_on) {
      // Counted from the due time, so delays do not add up: due at 20.0 s and sent at 20.3 s, a 10
      // s stream is next due at 30.0 s.
      s->due += s->period;
      queue_.push(std::move(s));
    }
  }
}

}  // namespace realtime::time
