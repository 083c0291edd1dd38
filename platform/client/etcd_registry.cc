/*
 * Keeps the instance list of a service current from the entries in etcd. Resolve makes a resolver
 * that lists the prefix in the caller's thread and then follows changes on its own thread. Puts
 * and deletes update a map by key, after which the whole list is handed to the callback. When a
 * watch ends, the resolver pauses, lists again and watches from the new revision, so changes
 * missed in between are recovered.
 */
#include "platform/client/etcd_registry.h"

#include <boost/json/parse.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "lib/log/logger.h"

namespace platform::client {
namespace {

// A missing member and one of another kind both read as the empty text.
std::string TextMember(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Follows one prefix on a thread of its own, handing the whole list to `changed` after
// every change.
class EtcdResolver final : public Resolver {
 public:
  EtcdResolver(RegistryStore& store, std::string prefix, std::chrono::seconds timeout,
               std::chrono::milliseconds retry_wait, InstancesChanged changed)
      : store_(store), prefix_(std::move(prefix)), timeout_(timeout), retry_wait_(retry_wait),
        changed_(std::move(changed)) {
    int64_t revision = Relist();  // the first list, in the caller's thread: its failure is the caller's
    // Started last, when the other members are ready. A failed first list throws before this line,
    // so no thread is left behind.
    thread_ = std::thread([this, revision] { Follow(revision); });
  }

  ~EtcdResolver() override { Close(); }

  // The first call sets the flag, wakes the retry pause and waits for the thread; the destructor's
  // call after it finds the flag set and returns. It must not be called from inside the callback,
  // which runs on the thread being joined.
  void Close() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mu_);
    return stopping_;
  }

  // Lists the prefix, replaces what is known and tells; answers the listed revision.
  int64_t Relist() {
    // Listing comes before clearing: when it throws, the last known instances stay and the
    // callback is not told.
    RegistryStore::Listing listing = store_.List(prefix_, timeout_);
    entries_.clear();
    for (auto& [key, value] : listing.entries) Put(key, value);
    Tell();
    return listing.revision;
  }

  void Put(const std::string& key, const std::string& value) {
    if (std::optional<Instance> instance = DecodeInstance(value)) {
      entries_[key] = std::move(*instance);
    } else {
      // An entry that turns unreadable loses its earlier instance, so the list does not go on
      // offering an outdated address.
      entries_.erase(key);
      logger::Warnf("服务注册项无法解析, key: %s", key);
    }
  }

  // The list is in key order, not in order of arrival, and is empty when the last instance goes.
  void Tell() {
    std::vector<Instance> list;
    list.reserve(entries_.size());
    for (const auto& [key, instance] : entries_) list.push_back(instance);
    changed_(list);
  }

  void Follow(int64_t revision) {
    while (!Stopping()) {
      try {
        // The listing already holds the changes up to its revision, so the watch starts one later:
        // listed at 12, it watches from 13.
        store_.Watch(
            prefix_, revision + 1,
            [this](const RegistryStore::Change& change) {
              if (change.value) {
                Put(change.key, *change.value);
              } else {
                entries_.erase(change.key);
              }
              Tell();
              return !Stopping();
            },
            [this] { return Stopping(); });
      } catch (const std::exception& e) {
        // Caught here because an exception leaving the thread function would end the process. A
        // watch that simply returns takes the same way to the next list.
        logger::Warnf("服务发现监听中断, prefix: %s, %s", prefix_, e);
      }
      // The watch ended: wait a little, then list again and watch from there.
      while (!Stopping()) {
        {
          // The lock covers the pause alone and is released before the query, so Close can set the
          // flag while a list is running. The predicate ends the pause at once on stopping.
          std::unique_lock<std::mutex> lock(mu_);
          if (wake_.wait_for(lock, retry_wait_, [this] { return stopping_; })) return;
        }
        try {
          revision = Relist();
          break;
        } catch (const std::exception& e) {
          logger::Warnf("服务发现查询失败, prefix: %s, %s", prefix_, e);
        }
      }
    }
  }

  RegistryStore& store_;
  const std::string prefix_;
  const std::chrono::seconds timeout_;
  const std::chrono::milliseconds retry_wait_;
  const InstancesChanged changed_;
  // Needs no lock: starting the thread passes the map on from the constructor, and mu_ guards just
  // the stop flag.
  std::map<std::string, Instance> entries_;  // by key; touched by the constructor, then the thread only
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::optional<Instance> DecodeInstance(std::string_view value) {
  boost::system::error_code ec;
  // With an error code, parse reports bad text, the empty text included, without throwing.
  boost::json::value doc = boost::json::parse(value, ec);
  if (ec || !doc.is_object()) return std::nullopt;
  const boost::json::object& o = doc.get_object();
  Instance instance{TextMember(o, "id"), TextMember(o, "name"), TextMember(o, "version"), {}, {}};
  if (const boost::json::value* metadata = o.if_contains("metadata"); metadata != nullptr && metadata->is_object()) {
    for (const auto& member : metadata->get_object()) {
      // Members that are not texts are dropped one by one: {"zone":"a","n":1} keeps zone and loses
      // n.
      if (member.value().is_string()) instance.metadata[std::string(member.key())] = std::string(member.value().get_string());
    }
  }
  if (const boost::json::value* endpoints = o.if_contains("endpoints"); endpoints != nullptr && endpoints->is_array()) {
    for (const auto& endpoint : endpoints->get_array()) {
      if (endpoint.is_string()) instance.endpoints.emplace_back(endpoint.get_string());
    }
  }
  return instance;
}

EtcdRegistry::EtcdRegistry(RegistryStore& store, std::chrono::milliseconds retry_wait)
    : store_(store), retry_wait_(retry_wait) {}

std::unique_ptr<Resolver> EtcdRegistry::Resolve(const std::string& name, std::chrono::seconds timeout,
                                                InstancesChanged changed) {
  // The closing slash keeps "core" from matching the entries of "corex". The resolver refers to
  // the store, not to this registry, so it is the store that must outlive it.
  return std::make_unique<EtcdResolver>(store_, "/microservices/" + name + "/", timeout, retry_wait_,
                                        std::move(changed));
}

}  // namespace platform::client
