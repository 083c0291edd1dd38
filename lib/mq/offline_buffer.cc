#include "lib/mq/offline_buffer.h"

#include <exception>

#include "lib/log/logger.h"

namespace mq {

OfflineBuffer::OfflineBuffer(std::string client, size_t limit) : client_(std::move(client)), limit_(limit) {}

void OfflineBuffer::KeepLocked(Message message) {
  if (limit_ == 0) {
    ++dropped_;
  } else {
    if (kept_.size() >= limit_) {
      kept_.pop_front();
      ++dropped_;
    }
    kept_.push_back(std::move(message));
  }
  waiting_ = kept_.size();
  // Once per thousand drops: an outage under load drops many.
  if (dropped_ % 1000 == 1 && kept_.size() >= limit_) {
    logger::Warnf("%s 离线消息缓存已满(%d条), 丢弃最早的消息, 累计丢弃 %d 条", client_, limit_, dropped_);
  }
}

void OfflineBuffer::Publish(Message message, bool connected, const Send& send,
                            const std::function<bool()>& still_connected) {
  // Nothing waits: sent at once, without the lock.
  if (connected && waiting_ == 0) {
    try {
      send(message);
      return;
    } catch (...) {
      if (still_connected()) throw;
    }
  }
  // The lock is held over a send here, so that it cannot overtake a flush in progress.
  std::lock_guard lock(mu_);
  if (!still_connected() || !kept_.empty()) {
    KeepLocked(std::move(message));
    return;
  }
  try {
    send(message);
  } catch (...) {
    if (still_connected()) throw;
    KeepLocked(std::move(message));
  }
}

size_t OfflineBuffer::Flush(const Send& send) {
  std::lock_guard lock(mu_);
  size_t sent = 0;
  while (!kept_.empty()) {
    try {
      send(kept_.front());
    } catch (const std::exception& e) {
      logger::Warnf("%s 发送离线缓存消息失败, 剩余 %d 条待重连后发送: %s", client_, kept_.size(), e.what());
      break;
    }
    kept_.pop_front();
    waiting_ = kept_.size();
    ++sent;
  }
  if (sent > 0) logger::Infof("%s 重连后发送离线缓存消息 %d 条", client_, sent);
  return sent;
}

size_t OfflineBuffer::size() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

uint64_t OfflineBuffer::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace mq
