// The instances of one service as discovery last reported them, and the round-robin
// choice among those the node filter keeps, made afresh for every call.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/node_filter.h"
#include "platform/client/registry.h"

namespace platform::client {

// No registered instance of the service passes the node filter (or none has an endpoint
// of the kind the call needs).
class NoInstanceError : public std::runtime_error {
 public:
  explicit NoInstanceError(const std::string& service);
};
// Whether an error's text carries the text of a NoInstanceError for the service: callers
// that wrap errors keep only their texts.
bool MentionsNoInstance(std::string_view text, std::string_view service);

class InstancePool {
 public:
  // `scheme` names the endpoint the calls use: "grpc" or "http".
  InstancePool(std::string service, FilterMetadata filter, std::string scheme);

  // Takes the new list; answers the endpoint addresses it holds, so that what was made
  // for an instance that went can be let go.
  std::set<std::string> Update(const std::vector<Instance>& instances);

  // The address of the instance chosen for one call. Logs the method, the service and
  // each candidate's address (never the call's metadata). Throws NoInstanceError.
  std::string Choose(std::string_view method);

 private:
  const std::string service_;
  const FilterMetadata filter_;
  const std::string scheme_;
  std::mutex mu_;
  std::shared_ptr<const std::vector<Instance>> instances_;  // replaced whole on each update
  std::atomic<uint64_t> next_{0};
};

}  // namespace platform::client
