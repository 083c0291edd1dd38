// The service instance as the registry keeps it, its registry entry, the identifiers and
// the host rule of the running instance's endpoints.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace etcd {

inline constexpr const char* kRegistryNamespace = "/microservices";

struct ServiceInstance {
  std::string id;
  std::string name;
  std::string version;
  std::map<std::string, std::string> metadata;
  std::vector<std::string> endpoints;  // URLs: "http://host:port", "grpc://host:port"
};

// "/microservices/<name>/<id>".
std::string RegistryKey(const ServiceInstance& instance);
// {"id","name","version","metadata","endpoints"}, what peers read.
std::string InstanceJson(const ServiceInstance& instance);
// Throws etcd::Error for a value that is not such an object.
ServiceInstance ParseInstanceJson(const std::string& text);

// A time-based (version 1) UUID, lower-case with hyphens, with a random node.
std::string NewTimeUUID();
// A random (version 4) UUID.
std::string NewRandomUUID();

// A network interface as the host rule sees it.
struct Interface {
  int index = 0;
  bool up = false;
  std::vector<std::string> addresses;  // in the order the system lists them
};

// The machine's interfaces.
std::vector<Interface> ListInterfaces();

// The host an endpoint names: `host` itself unless it is empty, "0.0.0.0", "::" or
// "[::]"; then the first global unicast address of the lowest-index interface that is up
// and has one (empty when none has).
std::string EndpointHost(const std::string& host, const std::vector<Interface>& interfaces);

// "scheme://host:port", an IPv6 host in square brackets.
std::string EndpointUrl(const std::string& scheme, const std::string& host, int port);

}  // namespace etcd
