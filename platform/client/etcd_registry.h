// Discovery over etcd: the instances of a service are the entries under
// "/microservices/<name>/", each one instance as JSON ("id", "name", "version",
// "metadata", "endpoints"). A resolver lists the prefix once, then watches it from the
// listed revision + 1, and lists again whenever the watch breaks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/client/registry.h"

namespace platform::client {

// What discovery needs of an etcd connection.
class RegistryStore {
 public:
  struct Listing {
    std::vector<std::pair<std::string, std::string>> entries;  // key, value
    int64_t revision = 0;
  };
  // One change under the prefix: a value for a put, none for a delete or a lease expiry.
  struct Change {
    std::string key;
    std::optional<std::string> value;
  };
  // Answers false to end the watch.
  using OnChange = std::function<bool(const Change&)>;

  virtual ~RegistryStore() = default;
  // Every key under the prefix and the store's revision; throws on failure.
  virtual Listing List(const std::string& prefix, std::chrono::seconds timeout) = 0;
  // Follows the prefix from `from_revision` until `on_change` answers false, `stopped`
  // answers true (looked at least once a second) or the watch breaks (it returns or
  // throws).
  virtual void Watch(const std::string& prefix, int64_t from_revision, const OnChange& on_change,
                     const std::function<bool()>& stopped) = 0;
};

// The instance an entry's value describes; nullopt when it is not such a document.
std::optional<Instance> DecodeInstance(std::string_view value);

class EtcdRegistry final : public Registry {
 public:
  // `retry_wait` is the pause before listing again after a broken watch.
  explicit EtcdRegistry(RegistryStore& store, std::chrono::milliseconds retry_wait = std::chrono::seconds(1));

  std::unique_ptr<Resolver> Resolve(const std::string& name, std::chrono::seconds timeout,
                                    InstancesChanged changed) override;

 private:
  RegistryStore& store_;
  const std::chrono::milliseconds retry_wait_;
};

}  // namespace platform::client
