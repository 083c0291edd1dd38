/*
 * Keeps tokens in Redis under keys such as "p1@#$access_token" and lets them expire there. A
 * failed read looks like a missing key, so callers fetch anew, while a failed write reaches them
 * as an exception.
 */
#include "core/messaging/store/token_cache.h"

#include <exception>

#include "lib/redis/client.h"

namespace messaging::store {

std::string TokenCache::Key(std::string_view project, std::string_view name) {
  std::string key(project);
  key += "@#$";
  key += name;
  return key;
}

std::optional<std::string> TokenCache::Get(std::string_view project, std::string_view name) const {
  try {
    return redis_->Get(Key(project, name));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void TokenCache::Put(std::string_view project, std::string_view name, const std::string& token,
                     std::chrono::seconds lifetime) const {
  redis_->Set(Key(project, name), token, lifetime);
}

}  // namespace messaging::store
