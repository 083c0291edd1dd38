// The scoped role read of the data acquisition.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace role::logic {

// One role as the acting user may see it: the root user and administrators see every
// role, others only their own; {} for a role outside that scope or none with the id.
class RoleReads {
 public:
  virtual ~RoleReads() = default;
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                           const std::string& id) const = 0;
};

}  // namespace role::logic
