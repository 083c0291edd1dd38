#include "core/user/backup_part.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/frame/backup/part.h"
#include "core/frame/ports/user_cache.h"
#include "core/permission/face/login_contexts.h"
#include "core/user/reads.h"
#include "lib/cache/change_notices.h"
#include "lib/cache/hash_writes.h"
#include "lib/entity/kinds.h"
#include "lib/log/logger.h"
#include "lib/naming/store_names.h"
#include "lib/redis/client.h"

namespace user {

namespace {

struct Followers {
  std::shared_ptr<const store::Reads> users;
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<cache::ChangeNotices> notices;           // may be null
  std::shared_ptr<frame::ports::UserCache> cache;          // may be null
  std::shared_ptr<const permission::logic::LoginContexts> contexts;  // may be null
};

void AfterRestore(const Followers& f, const ctx::Context& c, const std::string& project) {
  cache::AnnounceChange(f.redis.get(), f.notices.get(), project, cache::kUserKind, "");
  if (!f.redis) return;
  // Every user a cache holds, restored or gone, is read again on its next use.
  if (f.cache) {
    for (const auto& id : cache::Fields(*f.redis, project, cache::kUserKind)) f.cache->TriggerDelete(c, project, id);
  }
  // The login contexts of users the restore removed go; the others are built from the
  // restored users, roles and departments.
  f.redis->Del({naming::CacheHash(project, "loginInfo")});
  if (!f.contexts) return;
  db::QueryOption all;
  all.project = json::object{{"id", 1}};
  for (const auto& row : f.users->Query(c, project, all).rows) {
    const std::string id = row.Text("id");
    try {
      f.contexts->GetUserInfoInit(c, project, f.users->Get(c, project, id));
    } catch (const std::exception& e) {
      // The context is built at the user's next login instead.
      logger::Errorf("项目[%s]还原后重建用户[%s]的登录信息失败:%s", project, id, e.what());
    }
  }
}

}  // namespace

void OfferBackupPart(frame::Graph& graph) {
  Followers f{graph.Use<store::Reads>(), graph.redis, graph.Find<cache::ChangeNotices>(),
              graph.Find<frame::ports::UserCache>(), graph.Find<permission::logic::LoginContexts>()};
  backup::OfferPart(graph, std::make_shared<backup::KindPart>(
                               "user",
                               std::vector<const entity::Schema*>{&entity::UserSchema(), &entity::UserRole(),
                                                                  &entity::UserDept()},
                               [f = std::move(f)](const ctx::Context& c, const std::string& project) {
                                 AfterRestore(f, c, project);
                               }));
}

}  // namespace user
