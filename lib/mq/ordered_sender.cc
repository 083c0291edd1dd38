/*
 * Runs one worker thread that takes messages off a bounded queue and sends them with the lock
 * released, so queueing does not wait for a send. Queue and Stop wake the worker through one
 * condition variable; it reports each finished send through another, on which Stop and WaitIdle
 * wait. One mutex guards the queue, its byte count, the flags and the drop count.
 */
#include "lib/mq/ordered_sender.h"

#include <exception>
#include <utility>

#include "lib/log/logger.h"

namespace mq {

// The thread may enter Run at once, so task_ must stay the last member declared: the others are
// then built before it.
OrderedSender::OrderedSender(std::string client, Send send, OrderedSenderLimits limits)
    : client_(std::move(client)), send_(std::move(send)), limits_(limits), task_([this] { Run(); }) {}

OrderedSender::~OrderedSender() { Stop(std::chrono::milliseconds(0)); }

void OrderedSender::CountDropLocked(size_t n, const char* why) {
  // Comparing thousands also catches a jump over the boundary: 998 plus 5 gives 1003 and logs.
  const uint64_t before = dropped_;
  dropped_ += n;
  // Once per thousand drops: a broker that cannot keep up drops many.
  if (before / 1000 != dropped_ / 1000 || before == 0) {
    logger::Warnf("%s 消息发送队列%s, 丢弃消息, 累计丢弃 %d 条", client_, why, dropped_);
  }
}

bool OrderedSender::Queue(Message message) {
  std::lock_guard lock(mu_);
  if (stopping_) {
    CountDropLocked(1, "已停止");
    return false;
  }
  const size_t size = message.payload.size();
  // One message larger than the byte bound still goes when nothing else waits.
  if (queue_.size() >= limits_.messages || (!queue_.empty() && bytes_ + size > limits_.bytes)) {
    CountDropLocked(1, "已满");
    return false;
  }
  bytes_ += size;
  queue_.push_back(std::move(message));
  wake_.notify_one();
  return true;
}

void OrderedSender::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Reached with an empty queue only when stopping; until then a stop still lets queued messages
    // go out.
    if (queue_.empty()) return;
    Message message = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= message.payload.size();
    // Set under the same lock as the pop, so WaitIdle cannot mistake an empty queue for a finished
    // send.
    sending_ = true;
    lock.unlock();
    const std::string kind = message.topic.empty() ? std::string() : message.topic.front();
    try {
      send_(std::move(message));
    } catch (const std::exception& e) {
      logger::Errorf("%s 消息发送失败 %s: %s", client_, kind, e.what());
    } catch (...) {
      logger::Errorf("%s 消息发送失败 %s", client_, kind);
    }
    lock.lock();
    sending_ = false;
    idle_.notify_all();
  }
}

void OrderedSender::Stop(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mu_);
    if (!task_.joinable()) return;
    stopping_ = true;
    wake_.notify_all();
    // Waiting releases the lock, which lets the worker go on draining; a limit of 0 drops whatever
    // is queued now.
    idle_.wait_for(lock, limit, [this] { return queue_.empty(); });
    if (!queue_.empty()) {
      CountDropLocked(queue_.size(), "停止时未发完");
      queue_.clear();
      bytes_ = 0;
    }
  }
  // Joined without the lock, since the worker needs it to finish its last send.
  task_.join();
}

uint64_t OrderedSender::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

bool OrderedSender::WaitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !sending_; });
}

}  // namespace mq
