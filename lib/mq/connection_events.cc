/*
 * Queues connection events from any thread and runs their callbacks one after another on a single
 * task. Push adds an event and wakes Run, which takes the oldest one and passes its callbacks to
 * CallUntilDone, where failures are retried. mu_ guards the callback list, the queue and
 * stopping_, and is released only while waiting and during a callback.
 */
#include "lib/mq/connection_events.h"

#include <algorithm>
#include <exception>

#include "lib/log/logger.h"

namespace mq {

// task_ is the last member declared, so the mutex, the queue and the flag exist before Run uses
// them.
ConnectionEvents::ConnectionEvents(MQ& client, RetryDelays delays)
    : client_(client), delays_(delays), task_([this] { Run(); }) {}

ConnectionEvents::~ConnectionEvents() { Stop(); }

void ConnectionEvents::Add(std::shared_ptr<Callback> callback) {
  std::lock_guard lock(mu_);
  callbacks_.push_back(std::move(callback));
}

void ConnectionEvents::Lost() { Push(Kind::kLost); }
void ConnectionEvents::Connected() { Push(Kind::kConnect); }

void ConnectionEvents::Push(Kind kind) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    // Copies the list, so a later Add does not change an event already queued.
    queue_.push_back(Event{kind, callbacks_});
  }
  wake_.notify_all();
}

void ConnectionEvents::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // A callback may call Stop on the task itself, and a thread cannot join itself.
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
}

void ConnectionEvents::Run() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Event event = std::move(queue_.front());
    queue_.pop_front();
    logger::Infof(event.kind == Kind::kLost ? "lost callback" : "connect callback");
    for (const auto& callback : event.callbacks) {
      // An abandoned call also drops the callbacks after it in this event.
      if (!CallUntilDone(event.kind, *callback, lock)) break;
    }
  }
}

bool ConnectionEvents::CallUntilDone(Kind kind, Callback& callback, std::unique_lock<std::mutex>& lock) {
  std::chrono::milliseconds delay = delays_.first;
  while (true) {
    std::string failure;
    // The callback runs unlocked, so it may call Add or Stop, which take mu_, and new events can
    // be queued meanwhile.
    lock.unlock();
    try {
      if (kind == Kind::kLost) {
        callback.Lost(client_);
      } else {
        callback.Connect(client_);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    lock.lock();
    if (failure.empty()) return true;
    logger::Errorf(kind == Kind::kLost ? "lost callback err, %s" : "connect callback err, %s", failure);
    // A newer event replaces this one: after a loss, connecting again is moot; after a
    // new connection, every Connect runs anew anyway.
    wake_.wait_for(lock, delay, [this] { return stopping_ || !queue_.empty(); });
    // stopping_ needs its own test, because Stop empties the queue.
    if (stopping_ || !queue_.empty()) return false;
    // With the default delays the waits are 1, 2, 4, 8, 16 and then 30 seconds.
    delay = std::min(delay * 2, delays_.max);
  }
}

}  // namespace mq
