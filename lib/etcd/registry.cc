/*
 * Keeps registry entries alive: each registered instance gets a Keeper, which owns the entry's
 * lease and the thread that renews it. Register does the first write on the caller's thread and
 * starts the renewal only if that succeeded; later failures are logged and retried in the
 * background. The Registry mutex guards the map of Keepers, while a Keeper has its own mutex for
 * its stop flag. Keeper threads never take the Registry mutex, so joining one while holding it
 * cannot deadlock.
 */
#include "lib/etcd/registry.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "lib/log/logger.h"

namespace etcd {

std::chrono::seconds RetryWait(int attempt, uint32_t random) {
  // 2^6 = 64 already passes the cap; larger powers would only overflow.
  const int top = std::clamp(attempt, 0, 6);
  // Attempt n picks a power from 0 to n, with n held at 6: attempt 5 with random 5 gives 5 % 6 =
  // 5, so 32 s; attempt 6 with random 6 gives 64 s, cut to 60.
  const int power = static_cast<int>(random % static_cast<uint32_t>(top + 1));
  return std::min(std::chrono::seconds(int64_t{1} << power), std::chrono::seconds(60));
}

namespace {

uint32_t RandomNumber() {
  uint32_t n = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n);
  return n;
}

}  // namespace

// One entry: its lease and the thread that renews it or writes it again.
class Registry::Keeper {
 public:
  Keeper(std::shared_ptr<Client> client, ServiceInstance instance, std::chrono::seconds ttl)
      : client_(std::move(client)), instance_(std::move(instance)), ttl_(ttl) {}
  ~Keeper() { Stop(); }

  // The first write; a failure is the caller's.
  void Write() {
    const LeaseGrant grant = client_->Grant(ttl_.count());
    client_->Put(RegistryKey(instance_), InstanceJson(instance_), grant.id);
    // Stored only after the put succeeded, so until then lease() keeps reporting the previous
    // lease.
    lease_ = grant.id;
  }
  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  int64_t lease() const { return lease_.load(); }

 private:
  // Sleeps; false when stopped meanwhile.
  bool Wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // wait_for returns the flag itself, so a spurious wake-up does not cut the sleep short and a
    // flag already set ends it at once.
    return !cv_.wait_for(lock, d, [this] { return stopped_; });
  }

  void Run() {
    // A third of the lease time, 5 s for a 15 s lease, so one late renewal does not yet lose the
    // entry.
    const auto every = std::chrono::duration_cast<std::chrono::milliseconds>(ttl_) / 3;
    while (Wait(every)) {
      try {
        if (client_->KeepAliveOnce(lease_) > 0) continue;
        logger::Warnf("服务注册租约已失效，重新注册: %s", RegistryKey(instance_));
      } catch (const std::exception& e) {
        logger::Warnf("服务注册续约失败，重新注册: %s: %s", RegistryKey(instance_), e.what());
      }
      if (!WriteAgain()) return;
    }
  }

  bool WriteAgain() {
    for (int attempt = 1;; ++attempt) {
      if (!Wait(RetryWait(attempt, RandomNumber()))) return false;
      try {
        Write();
        return true;
      } catch (const std::exception& e) {
        logger::Warnf("服务重新注册失败(第%d次): %s", attempt, e.what());
      }
    }
  }

  std::shared_ptr<Client> client_;
  ServiceInstance instance_;
  std::chrono::seconds ttl_;
  std::atomic<int64_t> lease_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread thread_;
};

Registry::Registry(std::shared_ptr<Client> client, std::chrono::seconds ttl) : client_(std::move(client)), ttl_(ttl) {}

Registry::~Registry() {
  std::lock_guard lock(mutex_);
  keepers_.clear();
}

void Registry::Register(const ServiceInstance& instance) {
  auto keeper = std::make_unique<Keeper>(client_, instance, ttl_);
  keeper->Write();
  keeper->Start();
  // Declared before the lock, hence destroyed after the unlock: stopping a replaced Keeper joins
  // its thread, which may be in the middle of a request, and other callers should not wait for
  // that.
  std::unique_ptr<Keeper> replaced;
  std::lock_guard lock(mutex_);
  replaced = std::exchange(keepers_[RegistryKey(instance)], std::move(keeper));
}

void Registry::Deregister(const ServiceInstance& instance) {
  const std::string key = RegistryKey(instance);
  std::unique_ptr<Keeper> keeper;
  {
    std::lock_guard lock(mutex_);
    if (auto it = keepers_.find(key); it != keepers_.end()) {
      keeper = std::move(it->second);
      keepers_.erase(it);
    }
  }
  keeper.reset();  // renewal stops before the key goes, so it is not written again
  client_->Delete(key);
}

int64_t Registry::LeaseOf(const ServiceInstance& instance) const {
  std::lock_guard lock(mutex_);
  auto it = keepers_.find(RegistryKey(instance));
  return it == keepers_.end() ? 0 : it->second->lease();
}

}  // namespace etcd
