// The platform client's view of the service's etcd client: discovery's list and watch,
// and the settings document's read. The etcd client module owns the connection, so
// closing this view leaves it open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/config/scan.h"
#include "platform/client/etcd_registry.h"

namespace etcd {
class Client;
}

namespace platform::client {

class EtcdStore final : public RegistryStore, public config::EtcdConn {
 public:
  explicit EtcdStore(std::shared_ptr<etcd::Client> client);

  // Each request is bounded by the etcd client's own request limit, which is below the
  // resolvers' timeouts.
  Listing List(const std::string& prefix, std::chrono::seconds timeout) override;
  // Hands the changes to `on_change` on the calling thread; throws when the stream breaks.
  void Watch(const std::string& prefix, int64_t from_revision, const OnChange& on_change,
             const std::function<bool()>& stopped) override;

  config::KeyValues GetPrefix(const std::string& prefix) override;
  void Close() override {}

 private:
  std::shared_ptr<etcd::Client> client_;
};

}  // namespace platform::client
