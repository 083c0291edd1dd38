/*
 * Assembles the gRPC server and the application that runs it beside the HTTP server. InitApp
 * checks the settings, starts tracing, creates one rate-limit store for both servers, builds them
 * and starts the application. InitGrpcServer builds the middleware chain through BuildChain and
 * registers the services, but does not start listening.
 */
#include "lib/grpc/app.h"

#include <functional>

#include "lib/trace/stdout_exporter.h"

#include <filesystem>

#include "lib/grpc/middleware.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/redis_rate_limit_store.h"

namespace rpc {

std::vector<UnaryMiddleware> BuildChain(const http::Settings& config, const Grpc& part,
                                        std::shared_ptr<http::RateLimitStore> limiter) {
  // The project id is checked where it enters, before the log context and the limiter's
  // key take it up; with message files its refusal is a reply like the others.
  const bool answers = !config.locale_dir.empty() && std::filesystem::exists(config.locale_dir);
  // The order of the pushes is the order of nesting, and recovery comes first so that it surrounds
  // the rest of the chain.
  const bool debug = http::DebugMode(config);
  std::vector<UnaryMiddleware> chain{RecoveryMiddleware(), TracingMiddleware()};
  chain.push_back(answers ? CheckAnsweringErrors(ProjectIDMiddleware(), config.locale_dir, debug)
                          : ProjectIDMiddleware());
  chain.push_back(ProjectMiddleware());
  if (limiter) chain.push_back(rpc::RateLimiterMiddleware({}, std::move(limiter), config.rate_limiter.count));
  // The caller's filters run inside the error answer, so their refusals are replies too.
  if (answers) chain.push_back(UnaryError(config.locale_dir, debug));
  for (const auto& m : part.middlewares) chain.push_back(m);
  return chain;
}

std::unique_ptr<GrpcServer> InitGrpcServer(const http::Settings& config, const Grpc& part,
                                           std::shared_ptr<http::RateLimitStore> limiter) {
  GrpcServerOptions options;
  options.host = config.server.grpc.host;
  options.port = static_cast<int>(config.server.grpc.port);
  options.timeout = std::chrono::seconds(config.server.grpc.timeout);
  options.chain = BuildChain(config, part, std::move(limiter));
  auto server = std::make_unique<GrpcServer>(std::move(options));
  // A part without a router gives a server with no services from here.
  if (part.router) part.router->Register(*server);
  return server;
}

std::shared_ptr<http::App> InitApp(const http::Settings& config, const http::Http& http_part, const Grpc& grpc_part,
                                   std::shared_ptr<http::Registrar> registrar) {
  // Runs before the exporter exists, so a throw here leaves nothing to shut down.
  http::CheckFrameSettings(config);
  std::function<void()> trace_shutdown = trace::InitStdoutExporter(config.server_name);
  try {
    // Both servers get this same store, so a project's HTTP and gRPC calls draw on one budget.
    // Without an HTTP router it is null, and the gRPC chain then has no limiter.
    std::shared_ptr<http::RateLimitStore> limiter = http_part.router ? http::NewRateLimitStore(config) : nullptr;
    std::shared_ptr<http::HttpServer> http_server = http::InitHttpServer(config, http_part, limiter);
    std::shared_ptr<GrpcServer> grpc_server = InitGrpcServer(config, grpc_part, limiter);
    // trace_shutdown is copied, not moved, because the catch block still needs it if Start throws.
    auto app = std::make_shared<http::App>(std::move(http_server),
                                           std::vector<std::shared_ptr<http::AppServer>>{grpc_server},
                                           std::move(limiter), std::move(registrar), trace_shutdown);
    app->Start();
    return app;
  } catch (...) {
    trace_shutdown();
    throw;
  }
}

}  // namespace rpc
