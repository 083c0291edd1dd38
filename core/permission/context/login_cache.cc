/*
 * Adapts the login information port to Redis by passing each read and write on to the cache
 * library over one shared client, so it keeps no copy of its own and lets failures through to the
 * caller.
 */
#include "core/permission/context/login_cache.h"

#include "lib/cache/login_info.h"
#include "lib/redis/client.h"

namespace permission::store {

namespace {

class RedisLoginCache : public logic::LoginCache {
 public:
  explicit RedisLoginCache(std::shared_ptr<redisdb::Client> redis) : redis_(std::move(redis)) {}

  json::object GetLogin(const ctx::Context& c, const std::string& project, const std::string& user_id) const override {
    return cache::GetLogin(c, *redis_, project, user_id);
  }

  void SetLogin(const ctx::Context& c, const std::string& project, const std::string& user_id,
                const json::object& info) const override {
    cache::SetLogin(c, *redis_, project, user_id, info);
  }

 private:
  // Must not be null, as both calls dereference it; shared ownership keeps the client alive as
  // long as the adapter.
  std::shared_ptr<redisdb::Client> redis_;
};

}  // namespace

std::shared_ptr<logic::LoginCache> NewRedisLoginCache(std::shared_ptr<redisdb::Client> redis) {
  return std::make_shared<RedisLoginCache>(std::move(redis));
}

}  // namespace permission::store
