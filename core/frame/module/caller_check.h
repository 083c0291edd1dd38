// Who may write the shared configuration, as the domains that keep it (settings, system
// variables, configuration collections, sites, in-site messages) take it from the graph.
// It is the frame's so that those domains, which sit below the users and roles, need
// neither: the user store's module offers it.
#pragma once

#include <functional>
#include <string>

#include "lib/context/context.h"

namespace frame {

// Whether the caller may write; read failures throw.
using CallerCheck = std::function<bool(const ctx::Context&, const std::string& project, const std::string& user_id)>;

// The root user, an administrator, or an application user that acts for the service. An
// empty caller is none of them.
struct PrivilegedCallers {
  CallerCheck check;
};

}  // namespace frame
