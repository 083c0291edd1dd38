// A follower's open id bound to his user, as the messaging accounts write it: the user's
// store module offers it, so the rows of "user" keep their one writer.
#pragma once

#include <string>

#include "lib/context/context.h"

namespace user::face {

class OpenIds {
 public:
  virtual ~OpenIds() = default;
  // Sets the user's "openid" and "openName"; the store's errors are thrown.
  virtual void Bind(const ctx::Context& c, const std::string& project, const std::string& user_id,
                    const std::string& open_id, const std::string& open_name) const = 0;
};

}  // namespace user::face
