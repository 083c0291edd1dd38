// Registers the running instance and, beside it, one entry per configured endpoint with
// a host: the same service reached at another address (a gateway, a published address),
// with the endpoint's own metadata and a random id.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/etcd/instance.h"
#include "lib/etcd/registry.h"

namespace etcd {

struct Endpoint {
  std::map<std::string, std::string> metadata;
  std::string host;  // empty: no entry
};

class Registrar {
 public:
  Registrar(std::shared_ptr<Registry> registry, std::vector<Endpoint> endpoints)
      : registry_(std::move(registry)), endpoints_(std::move(endpoints)) {}

  // The instance, then the extra entries in list order, each with the instance's HTTP
  // and gRPC ports read from its endpoint URLs. Throws the first failure (an endpoint
  // that is not a URL, a write that fails); entries written before it stay.
  void Register(const ServiceInstance& instance);
  // Removes the instance's entry only; the extra entries end with their leases.
  void Deregister(const ServiceInstance& instance);

 private:
  std::shared_ptr<Registry> registry_;
  std::vector<Endpoint> endpoints_;
};

// The instances the extra entries would hold for `instance` (ids fresh each call).
std::vector<ServiceInstance> ExtraInstances(const ServiceInstance& instance, const std::vector<Endpoint>& endpoints);

}  // namespace etcd
