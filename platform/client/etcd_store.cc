/*
 * Serves registry listings, watches and settings reads from one shared etcd client. List and
 * GetPrefix each make a single prefix range request, while Watch loops on the caller's thread
 * until a callback ends it or the stream breaks. That loop and the watch thread share a queue and
 * a break flag under a local mutex.
 */
#include "platform/client/etcd_store.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "lib/etcd/client.h"

namespace platform::client {

EtcdStore::EtcdStore(std::shared_ptr<etcd::Client> client) : client_(std::move(client)) {}

RegistryStore::Listing EtcdStore::List(const std::string& prefix, std::chrono::seconds) {
  etcd::RangeResult range = client_->Range(prefix, true);
  Listing listing;
  listing.revision = range.revision;
  listing.entries.reserve(range.kvs.size());
  for (auto& kv : range.kvs) listing.entries.emplace_back(std::move(kv.key), std::move(kv.value));
  return listing;
}

void EtcdStore::Watch(const std::string& prefix, int64_t from_revision, const OnChange& on_change,
                      const std::function<bool()>& stopped) {
  // The etcd client calls back on its watch thread; the changes are queued and handed on
  // here, so the caller sees them on its own thread, in order.
  std::mutex mu;
  std::condition_variable arrived;
  std::deque<Change> changes;
  bool broken = false;
  std::string reason;
  // Declared after the mutex and queue, so the handle is destroyed before the locals its callback
  // refers to.
  std::unique_ptr<etcd::WatchHandle> watch =
      client_->Watch(prefix, from_revision, [&](const etcd::WatchUpdate& update) {
        std::lock_guard<std::mutex> lock(mu);
        for (const etcd::WatchEvent& event : update.events) {
          Change change{event.kv.key, std::nullopt};
          // Any other event leaves the value unset, which keeps it distinct from a put of an empty
          // string.
          if (event.type == etcd::WatchEvent::Type::kPut) change.value = event.kv.value;
          changes.push_back(std::move(change));
        }
        if (update.broken) {
          broken = true;
          reason = update.reason;
        }
        arrived.notify_one();
      });

  std::unique_lock<std::mutex> lock(mu);
  while (true) {
    while (!changes.empty()) {
      Change change = std::move(changes.front());
      changes.pop_front();
      // Unlocked so the watch thread can keep queueing while the callback runs.
      lock.unlock();
      const bool more = on_change(change);
      lock.lock();
      if (!more) return;
    }
    // Reached only with the queue drained, so changes queued before the break are handed on first.
    if (broken) {
      lock.unlock();
      watch->Stop();
      throw std::runtime_error("etcd watch broke: " + reason);
    }
    lock.unlock();
    if (stopped()) return;
    lock.lock();
    // The one-second cap lets an idle watch ask stopped() again.
    arrived.wait_for(lock, std::chrono::seconds(1), [&] { return broken || !changes.empty(); });
  }
}

config::KeyValues EtcdStore::GetPrefix(const std::string& prefix) {
  config::KeyValues out;
  for (auto& kv : client_->Range(prefix, true).kvs) out.emplace_back(std::move(kv.key), std::move(kv.value));
  return out;
}

}  // namespace platform::client
