// The registry: entries "/microservices/<name>/<id>" under leases of their own, renewed
// on a thread per entry. When renewal stops working (the lease expired or was revoked,
// etcd was away) the entry is written again under a new lease, retried without end after
// a random wait among 1, 2, 4, ... seconds that grows with the attempt up to 60 s.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/etcd/client.h"
#include "lib/etcd/instance.h"

namespace etcd {

inline constexpr std::chrono::seconds kRegistryLeaseTtl{15};

// The wait before re-registration attempt `attempt` (1, 2, ...): 2 raised to `random`
// modulo the attempt's choices, at most 60 s.
std::chrono::seconds RetryWait(int attempt, uint32_t random);

class Registry {
 public:
  explicit Registry(std::shared_ptr<Client> client, std::chrono::seconds ttl = kRegistryLeaseTtl);
  ~Registry();  // stops renewing; the entries go when their leases end
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Grants a lease, puts the entry under it and starts renewing it. Throws etcd::Error.
  void Register(const ServiceInstance& instance);
  // Stops renewing the entry and deletes its key. Throws etcd::Error.
  void Deregister(const ServiceInstance& instance);
  // The lease the entry is kept under now (0 when not registered here).
  int64_t LeaseOf(const ServiceInstance& instance) const;

 private:
  class Keeper;
  std::shared_ptr<Client> client_;
  std::chrono::seconds ttl_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Keeper>> keepers_;  // by registry key
};

}  // namespace etcd
