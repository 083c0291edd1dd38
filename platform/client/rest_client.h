// The REST client of one platform service: requests go over plain HTTP to the "http"
// endpoint of an instance chosen per request, as the gRPC calls do.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "platform/client/instance_pool.h"
#include "platform/client/registry.h"
#include "platform/client/service.h"

namespace platform::client {

// Runs before every request is sent and may set its headers; throws to refuse sending.
using RestMiddleware = std::function<void(const ctx::Context& c, RestRequest& request)>;

class DiscoveredRestClient final : public RestClient {
 public:
  // Follows the service's instances from construction on; throws when discovery cannot
  // be set up within `timeout`, which also bounds each whole request.
  DiscoveredRestClient(const std::string& service, FilterMetadata filter, std::chrono::seconds timeout,
                       Registry& registry, RestMiddleware middleware);
  ~DiscoveredRestClient() override;

  std::string Do(const ctx::Context& c, const RestRequest& request) override;

  // Ends discovery; throws what ending it throws.
  void Close();

 private:
  InstancePool pool_;
  const std::chrono::seconds timeout_;
  const RestMiddleware middleware_;
  std::unique_ptr<Resolver> resolver_;
};

}  // namespace platform::client
