// The connection to one platform service: its discovery watch, one channel per instance
// and its REST client, each made on first use under the one write lock and then shared by
// every thread. A failed make leaves the service unconnected, so the next use tries again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/client/registry.h"
#include "platform/client/rest_client.h"
#include "platform/client/service.h"
#include "platform/client/settings.h"

namespace platform::client {

class SubClient final : public Service {
 public:
  // `middleware` is applied to every REST request (the token middleware).
  SubClient(std::string name, Config config, Registry& registry, RestMiddleware middleware);
  ~SubClient() override;

  const std::string& Name() const override { return name_; }
  void Connect() override;
  std::shared_ptr<grpc::Channel> PickChannel() override { return PickChannel(std::string_view()); }
  std::shared_ptr<grpc::Channel> PickChannel(std::string_view method) override;
  RestClient& Rest() override;
  std::chrono::seconds Timeout() const override { return timeout_; }

  // Makes the REST client, then the connection, as the algorithm service's client does at
  // construction. Throws the errors of Rest() and Connect().
  void ConnectAll();

  // Ends the REST client's and the connection's discovery and lets their channels go;
  // failures are logged. Later uses fail.
  void Close();

 private:
  class GrpcConnection;

  GrpcConnection* Connection();

  const std::string name_;
  const Config config_;
  const std::chrono::seconds timeout_;
  Registry& registry_;
  const RestMiddleware middleware_;

  std::shared_mutex mu_;
  bool closed_ = false;
  std::unique_ptr<GrpcConnection> conn_;
  std::unique_ptr<DiscoveredRestClient> rest_;
};

}  // namespace platform::client
