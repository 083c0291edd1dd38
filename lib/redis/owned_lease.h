// A lease with an owner: taken by one caller at a time, kept alive by its owner's renewals
// and ended by its owner's release, or by its expiry when the owner dies. Only the owner
// renews or releases it, so two instances never end each other's work.
//
//   redisdb::OwnedLease lease(redis, "{p1}:backup:slot", instance_id, 30s);
//   if (lease.TryTake()) { redisdb::LeaseKeeper keeper(lease); ...; }  // renewed every 10 s
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace redisdb {

class Client;

class OwnedLease {
 public:
  OwnedLease(std::shared_ptr<Client> redis, std::string key, std::string owner, std::chrono::milliseconds ttl);

  // True when this owner holds the lease now (newly taken, or already its own: the expiry
  // starts again). A failing server throws redisdb::Error.
  bool TryTake();
  // Extends the expiry while the owner still holds the lease; false when it lapsed or
  // another owner took it.
  bool Renew();
  // Ends the lease when the owner holds it; a lapsed or foreign lease is left alone.
  void Release();
  // The owner stored under the key; nullopt when nobody holds the lease.
  std::optional<std::string> Holder();

  const std::string& key() const { return key_; }
  const std::string& owner() const { return owner_; }
  std::chrono::milliseconds ttl() const { return ttl_; }

 private:
  std::shared_ptr<Client> redis_;
  std::string key_;
  std::string owner_;
  std::chrono::milliseconds ttl_;
};

// Renews a held lease every third of its expiry on a thread of its own until destroyed,
// then releases it. When a renewal finds the lease gone, or none succeeds for a whole
// expiry (the server away), `lost()` turns true and `on_lost` runs once on that thread:
// the work must stop, as another owner may take it over.
class LeaseKeeper {
 public:
  explicit LeaseKeeper(OwnedLease& lease, std::function<void()> on_lost = {});
  ~LeaseKeeper();
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;

  bool lost() const;

 private:
  void Run();

  OwnedLease& lease_;
  std::function<void()> on_lost_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool lost_ = false;
  std::thread thread_;
};

}  // namespace redisdb
