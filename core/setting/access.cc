/*
 * Answers whether a caller is privileged by passing the question unchanged to the check given at
 * construction.
 */
#include "core/setting/access.h"

#include <utility>

namespace setting::logic {

Access::Access(frame::CallerCheck privileged) : privileged_(std::move(privileged)) {}

bool Access::Privileged(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return privileged_(c, project, user_id);
}

}  // namespace setting::logic
