/*
 * Spreads published values over lane threads, each with its own bounded queue. A publisher pushes
 * an item to the lanes concerned; each lane swaps out its whole queue and offers the batch
 * unlocked to the entries whose spread maps to it. The lane's mutex guards queue, busy and
 * stopping, and three conditions signal work, room and idleness. Stopping refuses new items, lets
 * lanes drain until the limit, then joins them.
 */
#include "core/realtime/hub/fanout.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "lib/log/logger.h"

namespace realtime::hub {

Fanout::Fanout(size_t lanes, size_t backlog) : backlog_(std::max<size_t>(1, backlog)) {
  // At least one lane, since spreads are taken modulo the count.
  lanes = std::max<size_t>(1, lanes);
  for (size_t i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Lane>());
  // Threads start only once lanes_ is complete, because Run reads the vector without a lock.
  for (size_t i = 0; i < lanes; ++i) lanes_[i]->thread = std::thread([this, i] { Run(i); });
}

Fanout::~Fanout() { Stop(std::chrono::milliseconds(0)); }

bool Fanout::Push(Lane& lane, const Item& item) {
  std::unique_lock lock(lane.mu);
  lane.room.wait(lock, [&] { return lane.queue.size() < backlog_ || lane.stopping; });
  if (lane.stopping) {
    ++lane.dropped;
    return false;
  }
  lane.queue.push_back(item);
  // A busy lane rechecks its queue before sleeping, so only the first item for a lane that isn't
  // busy needs a signal.
  if (!lane.busy && lane.queue.size() == 1) lane.wake.notify_one();
  return true;
}

void Fanout::Publish(std::shared_ptr<const Registry::List> list, EventPtr event) {
  if (!list || list->empty()) return;
  const size_t n = lanes_.size();
  const Item item{std::move(list), std::move(event)};
  // With at least as many entries as lanes, all lanes get the item, and Run skips entries that
  // aren't its own.
  if (item.list->size() >= n) {
    for (auto& lane : lanes_) Push(*lane, item);
    return;
  }
  // A short list reaches only the lanes of its sessions.
  std::vector<bool> wanted(n, false);
  // With 4 lanes, spread 10 marks lane 2, the same modulo that Run tests.
  for (const auto& entry : *item.list) wanted[entry.spread % n] = true;
  for (size_t i = 0; i < n; ++i) {
    if (wanted[i]) Push(*lanes_[i], item);
  }
}

void Fanout::Run(size_t index) {
  Lane& lane = *lanes_[index];
  const size_t n = lanes_.size();
  std::deque<Item> batch;
  std::unique_lock lock(lane.mu);
  for (;;) {
    lane.wake.wait(lock, [&] { return !lane.queue.empty() || lane.stopping; });
    if (lane.queue.empty()) break;  // stopping, and nothing is left
    batch.swap(lane.queue);
    lane.busy = true;
    // The swap emptied the queue, so backlog limits waiting items only: with a backlog of 8, 8
    // more can queue behind a batch of 8.
    lane.room.notify_all();
    lock.unlock();
    for (const Item& item : batch) {
      for (const auto& entry : *item.list) {
        if (entry.spread % n != index) continue;
        try {
          entry.subscriber->Offer(item.event);
        } catch (const std::exception& e) {
          logger::Warnf("推送消息失败[%s]：%s", entry.key, e.what());
        } catch (...) {
          logger::Warnf("推送消息失败[%s]", entry.key);
        }
      }
    }
    batch.clear();  // the lists and values are let go of outside the lock
    lock.lock();
    lane.busy = false;
    if (lane.queue.empty()) lane.idle.notify_all();
  }
}

void Fanout::Stop(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (auto& lane : lanes_) {
    std::lock_guard lock(lane->mu);
    lane->stopping = true;
    lane->wake.notify_one();
    lane->room.notify_all();  // a waiting publisher gives up
  }
  uint64_t left = 0;
  for (auto& lane : lanes_) {
    std::unique_lock lock(lane->mu);
    lane->idle.wait_until(lock, until, [&] { return lane->queue.empty() && !lane->busy; });
    left += lane->queue.size();
    // Counted per lane, so one value left in two lanes adds two.
    lane->dropped += lane->queue.size();
    lane->queue.clear();
    lane->wake.notify_one();
  }
  for (auto& lane : lanes_) {
    // A batch already taken is offered to its end, so this join can outlast the limit.
    if (lane->thread.joinable()) lane->thread.join();
  }
  if (left > 0) logger::Warnf("推送服务停止时%d条消息未推送", left);
}

bool Fanout::WaitIdle(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (const auto& lane : lanes_) {
    std::unique_lock lock(lane->mu);
    if (!lane->idle.wait_until(lock, until, [&] { return lane->queue.empty() && !lane->busy; })) return false;
  }
  return true;
}

uint64_t Fanout::dropped() const {
  uint64_t n = 0;
  for (const auto& lane : lanes_) {
    std::lock_guard lock(lane->mu);
    n += lane->dropped;
  }
  return n;
}

}  // namespace realtime::hub
