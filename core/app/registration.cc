/*
 * Announces the running HTTP and gRPC servers in etcd as one service instance and withdraws it
 * again. The constructor fixes the instance's id, name and metadata, Register adds an endpoint for
 * each server and waits a limited time for the result, and Deregister passes the same instance, so
 * the id matches.
 */
#include "core/app/registration.h"

#include <chrono>
#include <future>
#include <thread>

#include "core/frame/config/service_settings.h"
#include "lib/etcd/client.h"
#include "lib/etcd/error.h"
#include "lib/etcd/instance.h"
#include "lib/etcd/registrar.h"
#include "lib/etcd/registry.h"

namespace app {

namespace {

constexpr std::chrono::seconds kRegisterLimit{10};

// The port of "host:port" or "[v6]:port".
int PortOf(const std::string& address) {
  // The last colon is the one before the port, since an IPv6 host has colons of its own:
  // "[::1]:8080" gives 8080. An address without a colon gives 0, and one with no number after it
  // makes std::stoi throw.
  const size_t colon = address.rfind(':');
  return colon == std::string::npos ? 0 : std::stoi(address.substr(colon + 1));
}

class ServiceRegistration : public http::Registrar {
 public:
  ServiceRegistration(std::shared_ptr<etcd::Client> client, const settings::App& settings)
      : registry_(std::make_shared<etcd::Registry>(std::move(client))),
        http_host_(settings.server.http.host),
        grpc_host_(settings.server.grpc.host) {
    instance_.id = etcd::NewTimeUUID();
    instance_.name = settings.server_name;
    instance_.metadata = {settings.server.metadata.begin(), settings.server.metadata.end()};
    std::vector<etcd::Endpoint> extra;
    for (const auto& e : settings.endpoints) extra.push_back({{e.metadata.begin(), e.metadata.end()}, e.host});
    registrar_ = std::make_shared<etcd::Registrar>(registry_, std::move(extra));
  }

  // Endpoints are appended to the stored instance, so a second call would list them twice.
  void Register(const std::vector<std::shared_ptr<http::AppServer>>& servers) override {
    const std::vector<etcd::Interface> interfaces = etcd::ListInterfaces();
    for (const auto& s : servers) {
      // Any kind other than "HTTP" is announced as gRPC.
      const bool http = s->Kind() == "HTTP";
      const std::string host = etcd::EndpointHost(http ? http_host_ : grpc_host_, interfaces);
      instance_.endpoints.push_back(etcd::EndpointUrl(http ? "http" : "grpc", host, PortOf(s->address())));
    }
    // Bounded as a whole: a registration still running after the limit is abandoned with
    // the process that is stopping.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    // The detached thread captures copies and not `this`, so it can outlive this object after a
    // timeout.
    std::thread([registrar = registrar_, instance = instance_, done] {
      try {
        registrar->Register(instance);
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    }).detach();
    if (result.wait_for(kRegisterLimit) != std::future_status::ready) throw etcd::Error(etcd::kDeadlineExceeded);
    // Rethrows in the caller whatever the worker's registration threw.
    result.get();
  }

  void Deregister() override {
    registry_->StopRenewing();
    registrar_->Deregister(instance_);
  }

 private:
  std::shared_ptr<etcd::Registry> registry_;
  std::shared_ptr<etcd::Registrar> registrar_;
  std::string http_host_, grpc_host_;
  etcd::ServiceInstance instance_;
};

}  // namespace

std::shared_ptr<http::Registrar> NewServiceRegistration(std::shared_ptr<etcd::Client> client,
                                                        const settings::App& settings) {
  return std::make_shared<ServiceRegistration>(std::move(client), settings);
}

}  // namespace app
