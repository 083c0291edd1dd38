// Which registered instances of a service the client may use: those whose registry
// metadata is contained in the filter metadata of the settings.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/client/registry.h"
#include "platform/client/settings.h"

namespace platform::client {

using FilterMetadata = std::map<std::string, std::string>;

// The service's own entry of `Services` when its metadata is non-empty (it replaces the
// general filter, it is not merged), else the settings' `Metadata`.
FilterMetadata FilterMetadataFor(const Config& config, const std::string& service);

// True when the filter keeps the instance: every instance is kept under an empty filter;
// otherwise the instance's metadata must be non-empty and each of its pairs present in
// the filter with an equal value (an instance with pairs the filter lacks is dropped).
bool Keeps(const FilterMetadata& filter, const Instance& instance);

}  // namespace platform::client
