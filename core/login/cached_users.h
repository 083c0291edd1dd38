// The user cache of the caches module as the login logic and the shares drop a user from it.
#pragma once

#include <memory>
#include <string_view>

#include "core/user/logic.h"
#include "lib/cache/caches.h"

namespace login {

class CachedUsers : public user::logic::UserCache {
 public:
  explicit CachedUsers(std::shared_ptr<cache::Caches> caches) : caches_(std::move(caches)) {}
  void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view user_id) override {
    caches_->users->TriggerDelete(c, project, user_id);
  }

 private:
  std::shared_ptr<cache::Caches> caches_;
};

}  // namespace login
