#include "core/app/injector.h"

#include "core/app/config/config.h"
#include "core/router/router.h"
#include "lib/db/client.h"
#include "lib/mq/mq.h"
#include "lib/redis/client.h"

namespace app {

void BuildInjector(Injector& injector, CleanupChain& cleanup) {
  const auto& settings = config::C().app;

  injector.redis = redisdb::NewClient(settings.redis);
  cleanup.Add("Redis客户端", [redis = injector.redis] { redis->Close(); });

  injector.db = db::NewClient(settings.gorm);
  cleanup.Add("数据库客户端", [sql = injector.db] { sql->Close(); });

  model::BuildModule(injector.model, injector.db, cleanup);

  injector.mq = mq::NewMQ(settings.mq);
  cleanup.Add("消息队列", [queue = injector.mq] { queue->Close(); });

  injector.http_router = std::make_shared<router::Router>(settings.file_server.file_server);
}

}  // namespace app
