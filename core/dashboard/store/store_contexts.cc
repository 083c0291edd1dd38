// The grants of a new dashboard in its creator's cached permission context.
#include "core/dashboard/store.h"

#include "lib/cache/hash_writes.h"
#include "lib/cache/login_info.h"
#include "lib/log/logger.h"
#include "lib/redis/client.h"

namespace dashboard::store {

namespace {

bool IsTrue(const json::object& doc, std::string_view key) {
  // Only a real JSON true counts: a missing key, null, 1 or the text "true" all read as false.
  const json::value* v = doc.if_contains(key);
  return v != nullptr && v->is_bool() && v->get_bool();
}

class RedisContexts : public LoginContexts {
 public:
  explicit RedisContexts(std::shared_ptr<redisdb::Client> redis) : redis_(std::move(redis)) {}

  void AddGrant(const ctx::Context& c, std::string_view project, std::string_view user_id,
                std::string_view id) const override {
    try {
      json::object context = cache::GetLogin(c, *redis_, project, user_id);
      // Contexts of super users, and those without the per-dashboard check, are left unwritten.
      if (IsTrue(context, "isSuper") || !IsTrue(context, "hasDetailDashboardVerify")) return;
      for (const char* key :
           {"dashboardFilterViewPermission", "dashboardFilterEditPermission", "dashboardFilterDeletePermission"}) {
        // Only a list already present is extended. A missing one is not created, so the context
        // keeps its shape.
        if (json::value* list = context.if_contains(key); list != nullptr && list->is_array()) {
          list->get_array().emplace_back(id);
        }
      }
      cache::SetLogin(c, *redis_, project, user_id, context);
    } catch (const std::exception& e) {
      logger::Errorf("画面授权写入登录缓存失败: %s", e.what());
      try {
        // A failed update may leave an entry without the new grant, so the entry is dropped. A
        // failure of that is logged too, and neither reaches the caller.
        cache::Delete(c, *redis_, project, "loginInfo", user_id);
      } catch (const std::exception& dropped) {
        logger::Errorf("登录缓存删除失败: %s", dropped.what());
      }
    }
  }

 private:
  std::shared_ptr<redisdb::Client> redis_;
};

}  // namespace

std::shared_ptr<LoginContexts> NewLoginContexts(std::shared_ptr<redisdb::Client> redis) {
  // Without a client the result is null, so the caller has to check it before calling AddGrant.
  if (!redis) return nullptr;
  return std::make_shared<RedisContexts>(std::move(redis));
}

}  // namespace dashboard::store
