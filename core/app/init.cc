#include "core/app/init.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "core/app/config/config.h"
#include "core/app/modules.h"
#include "core/app/registration.h"
#include "core/router/grpc_router.h"
#include "core/auth/app_user.h"
#include "core/auth/token_logic.h"
#include "core/router/router.h"
#include "lib/auth/skip_lists.h"
#include "lib/auth/token_check.h"
#include "lib/entity/credential.h"
#include "lib/etcd/config_conn.h"
#include "lib/grpc/app.h"
#include "lib/grpc/call.h"
#include "lib/http/app.h"
#include "lib/log/logger.h"
#include "platform/api/metadata.h"

namespace app {

namespace {

// The token check of every gRPC call as the frame's given filter: it runs inside the error
// answer, so a refusal reaches the caller as a Response with status false.
rpc::UnaryMiddleware GrpcTokenFilter(auth::TokenCheck check) {
  return [check = std::move(check)](rpc::UnaryCall& call, const rpc::UnaryHandler& next) {
    namespace md = platform::metadata;
    std::optional<auth::Metadata> incoming;
    if (const md::MD* in = call.context.Get(md::kIncomingKey)) incoming.emplace(in->begin(), in->end());
    if (auto replaced = auth::CheckGrpcToken(check, auth::GrpcTokenSkippers(), call.method,
                                             incoming ? &*incoming : nullptr)) {
      call.context = call.context.With(md::kIncomingKey, md::MD(replaced->begin(), replaced->end()));
    }
    next(call);
  };
}

}  // namespace

Option SetConfigFile(std::string path) {
  return [path = std::move(path)](Options& o) { o.config_file = path; };
}

Option SetVersion(std::string version) {
  return [version = std::move(version)](Options& o) { o.version = version; };
}

CleanupChain Init(const ctx::Context& c, const std::vector<Option>& options) {
  Options opts;
  for (const auto& apply : options) apply(opts);

  // The remote settings under EtcdConfig are read through the etcd client.
  etcd::InstallConfigConnection();
  auto loaded = std::make_shared<config::Config>(config::MustLoad(opts.config_file));
  loaded->app.version = "4.0";
  const config::Config& settings = *loaded;
  config::PrintWithJSON(settings);

  // Written before InitLogger, so it reaches the initial output.
  logger::WithContext(c).Infof("服务启动，运行模式：%s，版本号：%s，进程号：%d", settings.app.run_mode,
                               opts.version, static_cast<int64_t>(getpid()));
  if (settings.credential_key.empty()) {
    // Start-up goes on: only saving a credential of an outside service fails, at that time.
    logger::Warnf("未设置CredentialKey，外部服务的凭据（邮件密码、应用密钥）无法保存");
  }
  logger::InitLogger(settings.app.log);

  // The modules live as long as their clean-ups and routes hold them.
  Graph graph(loaded);
  graph.credential_key = std::make_shared<entity::CredentialKey>(settings.credential_key);
  CleanupChain modules_cleanup;
  const std::vector<std::shared_ptr<Module>> modules = BuildModules(StartOrder(), graph, modules_cleanup);
  RegisterRoutes(modules, *graph.router);
  RegisterProviders(modules, *graph.grpc_router);

  CleanupChain chain;
  chain.Add(std::move(modules_cleanup));

  // The token check of every HTTP request, in the frame's slot after CORS.
  const auth::TokenCheck token_check{
      graph.token_authority, settings.app.root.user_name,
      auth::AppUserLookup(std::make_shared<const auth::store::LoginLimit>(graph.redis))};

  // From here on both servers serve (HTTP, then gRPC, each with its token check) and
  // export their spans; their stop
  // runs first at shutdown, once: deregistration, HTTP, gRPC, 10 s each. A gRPC service no
  // module fills keeps the frame's not-implemented answers.
  std::shared_ptr<http::App> server = rpc::InitApp(
      settings.app, http::Http{graph.router, {auth::HttpTokenMiddleware(token_check)}}, rpc::Grpc{graph.grpc_router, {GrpcTokenFilter(token_check)}},
      NewServiceRegistration(graph.etcd, settings.app));
  chain.Add("服务", [server] { server->Stop(); });

  // The service's own token; when it cannot be stored, start-up ends through the chain.
  graph.Use<auth::logic::Token>()->Start();
  return chain;
}

}  // namespace app
