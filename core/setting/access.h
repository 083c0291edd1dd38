// Who may write the settings and see their credentials: the root user, administrators of
// the project and the service's own identities (application users). An empty caller is
// none of them.
#pragma once

#include <string>

#include "core/frame/module/caller_check.h"
#include "lib/context/context.h"

namespace setting::logic {

class Access {
 public:
  explicit Access(frame::CallerCheck privileged);
  // Read failures throw.
  bool Privileged(const ctx::Context& c, const std::string& project, const std::string& user_id) const;

 private:
  frame::CallerCheck privileged_;
};

}  // namespace setting::logic
