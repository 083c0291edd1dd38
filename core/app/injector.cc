/*
 * Wires the shared objects from the global settings, so config::C() has to be filled before the
 * call. The order follows the constructor arguments: Redis precedes the token authority, the
 * database precedes the settings store, and the request gate and token logic come last because
 * they take objects built earlier. Run in reverse, the clean-ups stop the scheduler before the
 * database and Redis close.
 */
#include "core/app/injector.h"

#include "core/app/config/config.h"
#include "core/auth/request_gate.h"
#include "core/auth/token_logic.h"
#include "core/router/router.h"
#include "core/setting/store.h"
#include "lib/auth/token_authority.h"
#include "lib/cron/scheduler.h"
#include "lib/db/client.h"
#include "lib/mq/mq.h"
#include "lib/redis/client.h"

namespace app {

void BuildInjector(Injector& injector, CleanupChain& cleanup) {
  const auto& settings = config::C().app;

  injector.redis = redisdb::NewClient(settings.redis);
  // The lambda holds its own shared_ptr, so the client lives until its Close even if the injector
  // goes first.
  cleanup.Add("Redis客户端", [redis = injector.redis] { redis->Close(); });

  // Refuses an empty signing key: with one, anyone could sign tokens.
  injector.auth = auth::NewAuth(injector.redis, settings.jwt_auth);

  injector.db = db::NewClient(settings.gorm);
  cleanup.Add("数据库客户端", [sql = injector.db] { sql->Close(); });

  injector.scheduler = cron::InitCron();
  cleanup.Add("定时任务", [scheduler = injector.scheduler] { scheduler->Stop(); });

  injector.setting_model = std::make_shared<setting::store::Setting>(injector.db);

  injector.mq = mq::NewMQ(settings.mq);
  cleanup.Add("消息队列", [queue = injector.mq] { queue->Close(); });

  injector.http_router = std::make_shared<router::Router>(settings.file_server.file_server);
  injector.http_router->SetRequestCheck(auth::gate::RequestGate(
      {injector.auth, settings.jwt_auth, settings.root.user_name, injector.redis, injector.setting_model,
       router::RequestCheckSkipPrefixes(), router::RequestCheckSkippers()}));

  injector.token_bll = std::make_shared<auth::logic::Token>(injector.auth, injector.scheduler, injector.redis,
                                                            settings.root.user_name);
}

}  // namespace app
