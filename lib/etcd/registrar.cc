/*
 * Derives extra registry entries from the running instance and writes them after the instance's
 * own. Ports come from the instance's endpoint URLs, hosts and metadata from the configured list.
 * The random ids are not kept after the write, so removal can reach the instance's own key alone.
 */
#include "lib/etcd/registrar.h"

#include <boost/url/parse.hpp>

#include "lib/etcd/error.h"

namespace etcd {

namespace {

struct Ports {
  int http = 0;
  int grpc = 0;
};

// A later URL of the same kind overrides an earlier one: http on port 1 followed by https on port
// 2 leaves http = 2. A URL without a port sets 0, which ExtraInstances takes as no such server.
Ports ReadPorts(const std::vector<std::string>& endpoints) {
  Ports p;
  for (const auto& text : endpoints) {
    auto url = boost::urls::parse_uri(text);
    if (!url) throw Error("parse \"" + text + "\": " + url.error().message());
    const std::string scheme(url->scheme());
    const int port = url->has_port() ? static_cast<int>(url->port_number()) : 0;
    if (scheme == "http" || scheme == "https") p.http = port;
    if (scheme == "grpc") p.grpc = port;
  }
  return p;
}

}  // namespace

std::vector<ServiceInstance> ExtraInstances(const ServiceInstance& instance, const std::vector<Endpoint>& endpoints) {
  const Ports ports = ReadPorts(instance.endpoints);
  std::vector<ServiceInstance> extra;
  for (const auto& e : endpoints) {
    if (e.host.empty()) continue;
    ServiceInstance s{NewRandomUUID(), instance.name, instance.version, e.metadata, {}};
    if (ports.http) s.endpoints.push_back(EndpointUrl("http", e.host, ports.http));
    if (ports.grpc) s.endpoints.push_back(EndpointUrl("grpc", e.host, ports.grpc));
    extra.push_back(std::move(s));
  }
  return extra;
}

void Registrar::Register(const ServiceInstance& instance) {
  registry_->Register(instance);
  for (const auto& s : ExtraInstances(instance, endpoints_)) registry_->Register(s);
}

void Registrar::Deregister(const ServiceInstance& instance) { registry_->Deregister(instance); }

}  // namespace etcd
