/*
 * Builds the HTTP engine and its filter chain from the settings, wraps it in a server, and runs
 * that server with any others as one application. InitApp is the path through it: check the
 * settings, start tracing, create the rate-limit store, build engine and server, then start. App
 * keeps its servers in start order and shares the rate-limit store with the filter chain. A
 * failure on the way undoes what was started and is thrown to the caller.
 */
#include "lib/http/app.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "lib/format/sprintf.h"
#include "lib/http/factory.h"
#include "lib/http/helpers.h"
#include "lib/http/localize_middleware.h"
#include "lib/http/profiling.h"
#include "lib/http/redis_rate_limit_store.h"
#include "lib/http/swagger.h"
#include "lib/http/trusted_proxies.h"
#include "lib/log/logger.h"
#include "lib/trace/stdout_exporter.h"

namespace http {

namespace app_detail {

// "" counts as "debug".
std::string RunModeOf(const http::Settings& config) {
  // The conditional yields a temporary string in both cases, and the reference keeps it alive
  // until the function returns.
  const std::string& mode = config.run_mode.empty() ? std::string("debug") : config.run_mode;
  if (mode != "debug" && mode != "release" && mode != "test") {
    throw std::invalid_argument(format::Sprintf("未知的运行模式：%s（可选：debug、release、test）", mode));
  }
  return mode;
}

}  // namespace app_detail

void CheckFrameSettings(const http::Settings& config) {
  if (config.server_name.empty()) throw std::invalid_argument("服务名为空");
  // Called for its exception alone: an unknown mode stops start-up before tracing or a server
  // exists.
  app_detail::RunModeOf(config);
}

bool DebugMode(const http::Settings& config) { return app_detail::RunModeOf(config) == "debug"; }

// Both callbacks keep a plain pointer to the engine. That holds because engine_ is declared before
// server_, so the server is destroyed first. A time_limit_of already set in the options is
// overwritten.
HttpServer::HttpServer(std::unique_ptr<Engine> engine, ServerOptions options) : engine_(std::move(engine)) {
  const Engine* e = engine_.get();
  options.time_limit_of = [e](const Request& r) { return e->TimeLimitOf(r.method, r.path); };
  server_ = std::make_unique<Server>(std::move(options), [e](Context& c) { e->ServeContext(c); });
}

ServerOptions HttpServerOptions(const http::Settings& config, std::function<bool(std::string_view token)> token_verifies) {
  const settings::HTTPServer& h = config.server.http;
  ServerOptions o;
  o.host = h.host;
  o.port = static_cast<int>(h.port);
  o.request_timeout = std::chrono::seconds(h.timeout);
  // Zero or a negative value keeps the default limit of ServerOptions.
  if (h.max_content_length > 0) o.body_limit = static_cast<uint64_t>(h.max_content_length);
  // Clamped before the cast: -1 would otherwise become the largest uint64_t and lift the bound.
  o.spool_limit = static_cast<uint64_t>(std::max<int64_t>(h.max_spooled_length, 0));
  if (token_verifies) {
    // Bodies are read before the token check runs: a caller without a valid token (a login,
    // a registration, anyone at all) sends only small ones.
    const uint64_t anonymous = static_cast<uint64_t>(std::max<int64_t>(h.max_anonymous_content_length, 0));
    // Copies o.body_limit as it stands now, so the configured limit has to be set above.
    o.body_limit_of = [anonymous, big = o.body_limit, verifies = std::move(token_verifies)](const Request& head) {
      const std::string token = GetToken(head);
      // An empty token gets the small limit without asking the verifier.
      return !token.empty() && verifies(token) ? big : anonymous;
    };
  }
  return o;
}

// The order of the Use calls is the order of the filters. Routes and Swagger are registered after
// them so that the whole chain applies; adding a filter below the routes would break that.
std::unique_ptr<Engine> BuildEngine(const http::Settings& config, const Http& part,
                                    std::shared_ptr<RateLimitStore> limiter) {
  auto engine = std::make_unique<Engine>();
  engine->SetDebugMode(DebugMode(config));
  engine->SetTrustedProxies(TrustedProxies(config.server.http.trusted_proxies));
  engine->NoRoute({NoRouteHandler()});
  engine->NoMethod({NoMethodHandler()});

  const std::string prefix = part.router ? part.router->Prefixes() : std::string();
  // Registered before any filter: none of them runs for the profiling routes.
  if (config.pprof.enable) RegisterProfiling(*engine, prefix + "/pprof");

  engine->Use(SpanMiddleware());
  engine->Use(TraceMiddleware({AllowPathPrefixNoSkipper({prefix})}));
  engine->Use(RecoveryMiddleware());
  // A configured folder that does not exist is skipped without an error, and the service then runs
  // without the localising filter.
  if (!config.locale_dir.empty() && std::filesystem::exists(config.locale_dir)) {
    engine->Use(LocalizeMiddleware(config.locale_dir));
  }
  if (config.cors.enable) engine->Use(CorsMiddleware(config.cors));
  for (const auto& m : part.middlewares) engine->Use(m);
  // Without a store, requests are not rate limited at all.
  if (limiter) engine->Use(RateLimiterMiddleware({}, limiter, config.rate_limiter.count));
  if (config.gzip.enable) engine->Use(GzipMiddleware(config.gzip));

  if (part.router) part.router->Register(*engine);
  if (config.swagger) RegisterSwagger(*engine, prefix);
  return engine;
}

std::unique_ptr<HttpServer> InitHttpServer(const http::Settings& config, const Http& part,
                                           std::shared_ptr<RateLimitStore> limiter) {
  auto engine = BuildEngine(config, part, std::move(limiter));
  return std::make_unique<HttpServer>(std::move(engine), HttpServerOptions(config, part.token_verifies));
}

App::App(std::shared_ptr<HttpServer> http, std::vector<std::shared_ptr<AppServer>> others,
         std::shared_ptr<RateLimitStore> limiter, std::shared_ptr<Registrar> registrar,
         std::function<void()> trace_shutdown)
    : http_(std::move(http)), limiter_(std::move(limiter)), registrar_(std::move(registrar)),
      trace_shutdown_(std::move(trace_shutdown)) {
  // Uses the member: the parameter of nearly the same name has been moved from.
  servers_.push_back(http_);
  for (auto& s : others) servers_.push_back(std::move(s));
}

void App::Start() {
  // Counts the servers whose Start returned, and lives outside the try so that the handler can
  // read it. If the second server throws, it is 1 and only the first is stopped; if registration
  // throws, it covers them all.
  size_t started = 0;
  try {
    for (; started < servers_.size(); ++started) {
      servers_[started]->Start();
      logger::Infof("%s服务监听地址：%s", servers_[started]->Kind(), servers_[started]->address());
    }
    if (registrar_) registrar_->Register(servers_);
    // One line that says the service answers, with every address it listens on.
    std::string addresses;
    for (const auto& s : servers_) addresses += (addresses.empty() ? "" : ", ") + s->Kind() + " " + s->address();
    logger::Infof("服务已就绪：%s", addresses);
  } catch (const std::exception& e) {
    for (size_t i = 0; i < started; ++i) servers_[i]->Stop();
    throw std::runtime_error(format::Sprintf("failed to server: %s", e.what()));
  }
}

void App::Stop() {
  // A concurrent second caller waits here until the first stop is done.
  std::call_once(stop_once_, [this] {
    if (registrar_) {
      // An exception leaving this block would skip the stops below and leave the once-flag unset,
      // so a failed deregistration is only logged.
      try {
        registrar_->Deregister();
      } catch (const std::exception& e) {
        logger::Errorf("%s", e.what());
      }
    }
    for (auto& s : servers_) s->Stop();
    if (limiter_) limiter_->Close();
    // Takes the function out of the member before calling it; an empty one is skipped.
    if (auto shutdown = std::exchange(trace_shutdown_, nullptr)) {
      try {
        shutdown();
      } catch (const std::exception& e) {
        logger::Errorf("关闭链路追踪错误,%v", e.what());
      }
    }
  });
}

std::unique_ptr<App> InitApp(const http::Settings& config, const Http& part) {
  CheckFrameSettings(config);
  std::function<void()> trace_shutdown = trace::InitStdoutExporter(config.server_name);
  try {
    // Without a router there are no routes to limit, and no store is made.
    std::shared_ptr<RateLimitStore> limiter = part.router ? NewRateLimitStore(config) : nullptr;
    // The shutdown function is copied, not moved, because the handler below still needs it.
    auto app = std::make_unique<App>(InitHttpServer(config, part, limiter), limiter, trace_shutdown);
    app->Start();
    return app;
  } catch (...) {
    // The app is already destroyed here and its destructor does not call Stop, so the spans have
    // to be flushed by this copy.
    trace_shutdown();
    throw;
  }
}

}  // namespace http
