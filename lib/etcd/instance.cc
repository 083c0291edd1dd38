/*
 * Builds and reads the registry's record of a service instance and supplies what goes into one:
 * unique ids and reachable endpoint addresses. RegistryKey and InstanceJson give the key and value
 * to store, and ParseInstanceJson turns a stored value back into an instance. For a server bound
 * to a wildcard address, ListInterfaces feeds EndpointHost, whose answer EndpointUrl makes into a
 * URL. Only NewTimeUUID keeps state between calls, guarded by a mutex.
 */
#include "lib/etcd/instance.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/rand.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "lib/etcd/error.h"

namespace etcd {

namespace json = boost::json;

// The name comes before the id, so all instances of one service share a key prefix that can be
// listed or watched.
std::string RegistryKey(const ServiceInstance& instance) {
  return std::string(kRegistryNamespace) + "/" + instance.name + "/" + instance.id;
}

std::string InstanceJson(const ServiceInstance& instance) {
  json::object metadata;
  for (const auto& [k, v] : instance.metadata) metadata[k] = v;
  json::array endpoints;
  for (const auto& e : instance.endpoints) endpoints.emplace_back(e);
  // Members in the order peers expect them.
  std::string out = "{\"id\":" + json::serialize(json::value(instance.id));
  out += ",\"name\":" + json::serialize(json::value(instance.name));
  out += ",\"version\":" + json::serialize(json::value(instance.version));
  out += ",\"metadata\":" + json::serialize(metadata);
  out += ",\"endpoints\":" + json::serialize(endpoints) + "}";
  return out;
}

ServiceInstance ParseInstanceJson(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) throw Error("etcd: registry entry is not a JSON object");
  const json::object& o = v.as_object();
  // Reading is lenient: a missing member or one of the wrong type becomes empty, and only a value
  // that is no JSON object at all is refused.
  auto text_of = [&](const char* name) {
    const json::value* m = o.if_contains(name);
    return m && m->is_string() ? std::string(m->as_string()) : std::string();
  };
  ServiceInstance s{text_of("id"), text_of("name"), text_of("version"), {}, {}};
  if (const json::value* m = o.if_contains("metadata"); m && m->is_object()) {
    for (const auto& [k, val] : m->as_object()) {
      if (val.is_string()) s.metadata[std::string(k)] = std::string(val.as_string());
    }
  }
  if (const json::value* e = o.if_contains("endpoints"); e && e->is_array()) {
    for (const auto& val : e->as_array()) {
      if (val.is_string()) s.endpoints.emplace_back(val.as_string());
    }
  }
  return s;
}

namespace {

template <size_t N>
std::array<unsigned char, N> RandomBytes() {
  std::array<unsigned char, N> b{};
  // Only a return of 1 means the buffer was filled; otherwise the zeroed array would pass for
  // random bytes.
  if (RAND_bytes(b.data(), static_cast<int>(N)) != 1) throw Error("etcd: no random bytes");
  return b;
}

std::string UuidText(const std::array<unsigned char, 16>& b) {
  // 32 hex digits, 4 dashes and the closing NUL.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace

std::string NewTimeUUID() {
  // 100 ns steps since 1582-10-15, kept increasing within the process.
  static std::mutex mutex;
  static uint64_t last = 0;
  // Drawn once per process, so ids made here differ from each other through t alone, while those
  // of other processes differ through these bytes.
  static const auto node = RandomBytes<8>();
  uint64_t t;
  {
    std::lock_guard lock(mutex);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    t = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100) +
        0x01B21DD213814000ULL;
    // Two calls within one step, or a clock set back, would repeat a time; counting on from the
    // last value keeps each one new.
    if (t <= last) t = last + 1;
    last = t;
  }
  std::array<unsigned char, 16> b{};
  const uint32_t low = static_cast<uint32_t>(t);
  const uint16_t mid = static_cast<uint16_t>(t >> 32);
  // The top 12 of the 60 time bits, with version 1 in the upper four. For the Unix epoch, t is
  // 0x01B21DD213814000 and the id begins 13814000-1dd2-11b2.
  const uint16_t high = static_cast<uint16_t>((t >> 48) & 0x0fff) | 0x1000;
  b[0] = low >> 24, b[1] = low >> 16, b[2] = low >> 8, b[3] = low;
  b[4] = mid >> 8, b[5] = mid, b[6] = high >> 8, b[7] = high;
  // The top two bits are fixed to the variant 10, leaving 14 random bits in the clock sequence.
  b[8] = (node[0] & 0x3f) | 0x80, b[9] = node[1];
  for (int i = 0; i < 6; ++i) b[10 + i] = node[2 + i];
  b[10] |= 0x01;  // a random node, not a hardware address
  return UuidText(b);
}

std::string NewRandomUUID() {
  auto b = RandomBytes<16>();
  // Version 4 replaces the upper four bits, so 0xF7 becomes 0x47; the next line sets the variant,
  // which makes the fourth group start with 8, 9, a or b.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return UuidText(b);
}

namespace {

bool GlobalUnicast(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    const uint32_t a = ntohl(v4.s_addr);
    const bool loopback = (a >> 24) == 127, link_local = (a >> 16) == 0xA9FE;
    const bool multicast = (a >> 28) == 0xE, unspecified = a == 0, broadcast = a == 0xFFFFFFFF;
    return !loopback && !link_local && !multicast && !unspecified && !broadcast;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    return !IN6_IS_ADDR_LOOPBACK(&v6) && !IN6_IS_ADDR_LINKLOCAL(&v6) && !IN6_IS_ADDR_MULTICAST(&v6) &&
           !IN6_IS_ADDR_UNSPECIFIED(&v6);
  }
  return false;
}

}  // namespace

std::vector<Interface> ListInterfaces() {
  std::vector<Interface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  // getifaddrs gives one entry per address, so an interface can come up several times; entries are
  // grouped by index.
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    const int index = static_cast<int>(if_nametoindex(a->ifa_name));
    auto it = std::find_if(out.begin(), out.end(), [&](const Interface& i) { return i.index == index; });
    if (it == out.end()) {
      out.push_back({index, (a->ifa_flags & IFF_UP) != 0, {}});
      // push_back may have moved the elements, so the iterator is taken anew.
      it = out.end() - 1;
    }
    // An entry without an address still records its interface, which may end up with an empty
    // list.
    if (!a->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    it->addresses.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

std::string EndpointHost(const std::string& host, const std::vector<Interface>& interfaces) {
  if (!host.empty() && host != "0.0.0.0" && host != "::" && host != "[::]") return host;
  std::vector<const Interface*> ordered;
  for (const auto& i : interfaces) ordered.push_back(&i);
  std::sort(ordered.begin(), ordered.end(), [](const Interface* a, const Interface* b) { return a->index < b->index; });
  for (const Interface* i : ordered) {
    if (!i->up) continue;
    for (const auto& address : i->addresses) {
      if (GlobalUnicast(address)) return address;
    }
  }
  return "";
}

std::string EndpointUrl(const std::string& scheme, const std::string& host, int port) {
  // A bare IPv6 address needs brackets to keep its colons apart from the port: "::1" with 8000
  // gives "[::1]:8000" after the scheme, and a host already in brackets is not wrapped again.
  const bool bracket = host.find(':') != std::string::npos && host.front() != '[';
  return scheme + "://" + (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace etcd
