/*
 * Keeps the latest instance list of a service and picks an address from it for each call. Update
 * swaps in a whole new immutable list, and Choose works on the list it found, so a concurrent
 * update never alters a choice under way. The mutex covers just the shared pointer; the
 * round-robin counter is atomic.
 */
#include "platform/client/instance_pool.h"

#include <cctype>

#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace platform::client {

std::optional<std::string> EndpointAddress(const Instance& instance, std::string_view scheme) {
  for (const std::string& endpoint : instance.endpoints) {
    std::string_view url = endpoint;
    if (url.size() > scheme.size() + 3 && url.substr(0, scheme.size()) == scheme &&
        url.substr(scheme.size(), 3) == "://") {
      std::string_view address = url.substr(scheme.size() + 3);
      address = address.substr(0, address.find('/'));
      if (!address.empty()) return std::string(address);
    }
  }
  return std::nullopt;
}

namespace {
constexpr std::string_view kNoInstance = "no available instance of service ";
}  // namespace

NoInstanceError::NoInstanceError(const std::string& service)
    : std::runtime_error(std::string(kNoInstance) + service) {}

bool MentionsNoInstance(std::string_view text, std::string_view service) {
  const std::string marker = std::string(kNoInstance) + std::string(service);
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return false;
  const size_t end = at + marker.size();
  // The service's whole name: "flow" is not "flowchart".
  return end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' ||
                                 text[end] == '-');
}

InstancePool::InstancePool(std::string service, FilterMetadata filter, std::string scheme)
    : service_(std::move(service)), filter_(std::move(filter)), scheme_(std::move(scheme)),
      instances_(std::make_shared<const std::vector<Instance>>()) {}

std::set<std::string> InstancePool::Update(const std::vector<Instance>& instances) {
  std::set<std::string> addresses;
  for (const Instance& instance : instances) {
    // The node filter is not applied here, so addresses of instances that Choose would pass over
    // are reported too.
    if (auto address = EndpointAddress(instance, scheme_)) addresses.insert(*address);
  }
  // Copied before locking, so callers of Choose wait only for a pointer swap.
  auto next = std::make_shared<const std::vector<Instance>>(instances);
  std::lock_guard<std::mutex> lock(mu_);
  instances_ = std::move(next);
  return addresses;
}

std::string InstancePool::Choose(std::string_view method) {
  std::shared_ptr<const std::vector<Instance>> instances;
  {
    std::lock_guard<std::mutex> lock(mu_);
    instances = instances_;
  }
  std::vector<std::string> kept;
  for (const Instance& instance : *instances) {
    std::optional<std::string> address = EndpointAddress(instance, scheme_);
    if (!address) continue;
    logger::Infof("client node, method: %s, service: %s, address: %s", method, service_, *address);
    if (Keeps(filter_, instance)) kept.push_back(std::move(*address));
  }
  if (kept.empty()) throw NoInstanceError(service_);
  // With three kept addresses and the counter at 7, index 1 is taken. Calls need only distinct
  // counter values, so relaxed ordering is enough.
  return kept[next_.fetch_add(1, std::memory_order_relaxed) % kept.size()];
}

}  // namespace platform::client
