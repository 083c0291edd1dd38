// The face of the user domain: the user cache drop that the user writes, the login and
// its shares and the messaging accounts ask after a change. The other interfaces its logic
// takes from the domains that implement them are in face/: the login check
// (login_verifier.h), the company directories' phone lookups (phone_lookups.h) and the
// tenant service's settings (tenant_settings.h). The user logic itself is
// core/user/logic_impl.h, the user reads other domains call core/user/reads.h.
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
