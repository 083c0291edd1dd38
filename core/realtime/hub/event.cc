/*
 * Builds an event's encoded frame and its keyed results on first request and keeps them for later
 * callers.
 */
#include "core/realtime/hub/event.h"

#include "core/realtime/hub/frames.h"
#include "lib/log/logger.h"

namespace realtime::hub {

std::shared_ptr<const std::string> Event::Frame() const {
  std::call_once(frame_once_, [this] {
    try {
      frame_ = std::make_shared<const std::string>(DataFrame(doc_, ordered_));
    } catch (const FrameError& e) {
      // The once flag is spent even so: frame_ stays null and later calls return null without
      // encoding again.
      logger::Debugf("发送Websocket数据消息失败,连接已断开:%s", e.what());
    }
  });
  return frame_;
}

std::optional<json::value> Event::Shared(const std::string& key,
                                         const std::function<std::optional<json::value>()>& make) const {
  {
    std::lock_guard lock(mu_);
    if (auto it = shared_.find(key); it != shared_.end()) return it->second;
  }
  // Runs unlocked, so two threads may both compute a key; try_emplace keeps the first result and
  // both return it.
  std::optional<json::value> made = make();
  std::lock_guard lock(mu_);
  return shared_.try_emplace(key, std::move(made)).first->second;
}

}  // namespace realtime::hub
