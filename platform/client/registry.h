// Where the client learns which instances of a platform service exist: the service
// registry, asked by discovery name. The client chooses among the instances itself.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::client {

// One registered instance of a service, as it announces itself.
struct Instance {
  std::string id;
  std::string name;
  std::string version;
  std::map<std::string, std::string> metadata;
  std::vector<std::string> endpoints;  // URLs: "http://host:port", "grpc://host:port"
};

// The "host:port" of the instance's first endpoint with the given scheme ("grpc", "http").
std::optional<std::string> EndpointAddress(const Instance& instance, std::string_view scheme);

// The instances of one service, kept up to date while it is open.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // Ends the following; no notification arrives after it returns.
  virtual void Close() = 0;
};

// Called with the whole current list whenever it changes (and once with the first list,
// before Resolve returns). Runs on the registry's own thread.
using InstancesChanged = std::function<void(const std::vector<Instance>&)>;

class Registry {
 public:
  virtual ~Registry() = default;
  // Starts following the instances of `name`. Returns once the first list is known, which
  // may be empty; throws when it cannot be had within `timeout`.
  virtual std::unique_ptr<Resolver> Resolve(const std::string& name, std::chrono::seconds timeout,
                                            InstancesChanged changed) = 0;
};

}  // namespace platform::client
