/*
 * Picks the filter metadata that applies to a service and tests instances against it.
 */
#include "platform/client/node_filter.h"

namespace platform::client {

FilterMetadata FilterMetadataFor(const Config& config, const std::string& service) {
  auto own = config.services.find(service);
  if (own != config.services.end() && !own->second.metadata.empty()) return own->second.metadata;
  return config.metadata;
}

bool Keeps(const FilterMetadata& filter, const Instance& instance) {
  if (filter.empty()) return true;
  if (instance.metadata.empty()) return false;
  // With filter {zone: a, env: b}, an instance holding {zone: a} is kept, while {zone: a, rack: 1}
  // is dropped.
  for (const auto& [name, value] : instance.metadata) {
    auto wanted = filter.find(name);
    if (wanted == filter.end() || wanted->second != value) return false;
  }
  return true;
}

}  // namespace platform::client
