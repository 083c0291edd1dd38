// The user cache of the caches module as the user logic, the login and its shares and the
// messaging accounts drop a user from it after a change: offered once, beside the caches.
#pragma once

#include <memory>
#include <string_view>

#include "core/frame/ports/user_cache.h"
#include "lib/cache/caches.h"
#include "lib/context/context.h"

namespace acquisition {

class CachedUsers : public frame::ports::UserCache {
 public:
  explicit CachedUsers(std::shared_ptr<cache::Caches> caches) : caches_(std::move(caches)) {}
  void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view user_id) override {
    caches_->users->TriggerDelete(c, project, user_id);
  }

 private:
  std::shared_ptr<cache::Caches> caches_;
};

}  // namespace acquisition
