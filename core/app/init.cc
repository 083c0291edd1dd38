#include "core/app/init.h"

#include <unistd.h>

#include "core/app/config/config.h"
#include "core/app/injector.h"
#include "core/auth/app_user.h"
#include "core/auth/token_logic.h"
#include "core/router/router.h"
#include "lib/auth/token_check.h"
#include "lib/entity/credential.h"
#include "lib/http/app.h"
#include "lib/script/engine.h"
#include "lib/log/logger.h"

namespace app {

Option SetConfigFile(std::string path) {
  return [path = std::move(path)](Options& o) { o.config_file = path; };
}

Option SetVersion(std::string version) {
  return [version = std::move(version)](Options& o) { o.version = version; };
}

CleanupChain Init(const ctx::Context& c, const std::vector<Option>& options) {
  Options opts;
  for (const auto& apply : options) apply(opts);

  config::MustLoad(opts.config_file);
  auto& settings = config::C();
  settings.app.version = "4.0";
  config::PrintWithJSON();
  entity::SetCredentialKey(settings.credential_key);
  script::ConfigureDefaultEngine(settings.script.ToOptions());

  // Written before InitLogger, so it reaches the initial output.
  logger::WithContext(c).Infof("服务启动，运行模式：%s，版本号：%s，进程号：%d", settings.app.run_mode,
                               opts.version, static_cast<int64_t>(getpid()));
  logger::InitLogger(settings.app.log);

  // The object graph lives for the whole process.
  static Injector injector;
  CleanupChain injector_cleanup;
  BuildInjector(injector, injector_cleanup);

  CleanupChain chain;
  chain.Add(std::move(injector_cleanup));

  // The token check of every HTTP request, in the frame's slot after CORS.
  const auth::TokenCheck token_check{
      injector.auth, settings.app.root.user_name,
      auth::AppUserLookup(std::make_shared<const auth::store::LoginLimit>(injector.redis))};

  // From here on the server serves; its stop runs first at shutdown.
  std::shared_ptr<http::App> server =
      http::InitApp(settings.app, http::Http{injector.http_router, {auth::HttpTokenMiddleware(token_check)}});
  chain.Add("HTTP服务", [server] { server->Stop(); });

  // The service's own token; when it cannot be stored, start-up ends through the chain.
  injector.token_bll->Start();
  return chain;
}

}  // namespace app
