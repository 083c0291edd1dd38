#include "core/app/init.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "core/app/config.h"
#include "core/app/modules.h"
#include "core/app/clients/pending_mq.h"
#include "core/app/registration.h"
#include "core/app/timed_work.h"
#include "core/router/grpc_router.h"
#include "core/auth/app_user.h"
#include "core/auth/registered_projects.h"
#include "core/auth/login_limit_store.h"
#include "core/router/router.h"
#include "lib/app/start_trace.h"
#include "lib/auth/token_check.h"
#include "lib/entity/credential.h"
#include "lib/etcd/config_conn.h"
#include "lib/grpc/app.h"
#include "lib/http/app.h"
#include "lib/log/logger.h"

namespace app {

namespace {

// The start order with each module's build marked in the start-up trace.
std::vector<frame::ModuleEntry> TracedSteps(const std::vector<frame::ModuleEntry>& order) {
  if (!StartTrace::Enabled()) return order;
  std::vector<frame::ModuleEntry> traced;
  for (const auto& entry : order) {
    traced.push_back({entry.name, [entry](frame::Graph& graph) {
                        std::shared_ptr<frame::Module> module = entry.build(graph);
                        StartTrace::Step(entry.name);
                        return module;
                      }});
  }
  return traced;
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
  StartTrace::Step("读取配置");

  // Written before InitLogger, so it reaches the initial output.
  logger::WithContext(c).Infof("服务启动，运行模式：%s，版本号：%s，进程号：%d", settings.app.run_mode,
                               opts.version, static_cast<int64_t>(getpid()));
  if (settings.credential_key.empty()) {
    // Start-up goes on: only saving a credential of an outside service fails, at that time.
    logger::Warnf("未设置CredentialKey，外部服务的凭据（邮件密码、应用密钥）无法保存");
  }
  logger::InitLogger(settings.app.log);
  StartTrace::Step("日志");

  // The modules live as long as their clean-ups and routes hold them.
  frame::Graph graph(loaded);
  graph.Offer(std::make_shared<PendingMQ>(settings.app.mq));
  graph.credential_key = std::make_shared<entity::CredentialKey>(settings.credential_key);
  CleanupChain modules_cleanup;
  const std::vector<std::shared_ptr<frame::Module>> modules = frame::BuildModules(TracedSteps(StartOrder()), graph, modules_cleanup);
  RegisterRoutes(modules, *graph.router);
  RegisterProviders(modules, *graph.grpc_router);
  StartTrace::Step("路由与gRPC服务登记");

  CleanupChain chain;
  chain.Add(std::move(modules_cleanup));

  // The token check of every HTTP request, in the frame's slot after CORS; it refuses a
  // project that was never registered first.
  const std::shared_ptr<auth::RegisteredProjects> projects = graph.Use<auth::RegisteredProjects>();
  const auth::TokenCheck token_check{
      graph.token_authority, settings.app.root.user_name,
      auth::AppUserLookup(graph.Use<auth::store::LoginLimit>(), graph.db, settings.app.root.user_name),
      [projects](const std::string& project) { return projects->Exists(project); }};

  // From here on both servers serve (HTTP, then gRPC, each with its token check) and
  // export their spans; their stop
  // runs first at shutdown, once: deregistration, HTTP, gRPC, 10 s each. A gRPC service no
  // module fills keeps the frame's not-implemented answers.
  std::shared_ptr<http::App> server = rpc::InitApp(
      settings.app,
      http::Http{graph.router,
                 {auth::HttpTokenMiddleware(token_check)},
                 [tokens = graph.token_authority](std::string_view token) { return tokens->Verifies(token); }},
      rpc::Grpc{graph.grpc_router, {auth::GrpcTokenMiddleware(token_check)}},
      NewServiceRegistration(graph.etcd, settings.app));
  chain.Add("服务", [server] { server->Stop(); });
  StartTrace::Step("HTTP与gRPC服务");

  StartTimedWork(graph, chain);
  return chain;
}

}  // namespace app
