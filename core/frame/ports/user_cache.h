// The user cache drop that the user writes, the login and its shares and the messaging
// accounts ask after a change: the caches implement it and offer it to the graph
// (core/acquisition's cache module, before all of them).
#pragma once

#include <string_view>

#include "lib/context/context.h"

namespace frame::ports {

// Drops a user from the user cache after a change.
class UserCache {
 public:
  virtual ~UserCache() = default;
  virtual void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view user_id) = 0;
};

}  // namespace frame::ports
