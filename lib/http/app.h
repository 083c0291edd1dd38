// The HTTP server frame: turns the route table and the caller's filters into a running
// server with the fixed chain of server-wide filters.
//
//   auto server = http::InitHttpServer(settings, {router, {token_middleware}}, limiter);
//   server->Start();   // throws when the address cannot be listened on
//   ...
//   server->Stop();    // graceful, 10 s for running requests
//
// Registration in the service registry and the gRPC server are separate; the start-up
// code starts both and registers the instance once they listen.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/http/engine.h"
#include "lib/http/middleware.h"
#include "lib/http/server.h"
#include "lib/http/settings.h"

namespace http {

// The route table of a service.
class IRouter {
 public:
  virtual ~IRouter() = default;
  // The prefix of every route ("/core").
  virtual std::string Prefixes() const = 0;
  // Adds the routes; throws std::logic_error for a duplicate route.
  virtual void Register(Engine& engine) = 0;
};

// The HTTP part handed to the frame: the route table and the filters that run after
// CORS and before the rate limiter (the token check).
struct Http {
  std::shared_ptr<IRouter> router;
  std::vector<HandlerFunc> middlewares;
};

// A server with its engine; the engine is complete before the server starts.
class HttpServer {
 public:
  HttpServer(std::unique_ptr<Engine> engine, ServerOptions options);
  void Start() { server_->Start(); }
  void Stop() { server_->Stop(); }
  int port() const { return server_->port(); }
  std::string address() const { return server_->address(); }
  const Engine& engine() const { return *engine_; }

 private:
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Server> server_;
};

// Builds the engine and the server from the settings. Throws for an unknown RunMode,
// bad CORS origins, unreadable message files or a duplicate route. `limiter` may be
// null (no rate limiter).
std::unique_ptr<HttpServer> InitHttpServer(const http::Settings& config, const Http& part,
                                           std::shared_ptr<RateLimitStore> limiter);

// The engine alone, as InitHttpServer builds it (tests and benchmarks serve it directly).
std::unique_ptr<Engine> BuildEngine(const http::Settings& config, const Http& part,
                                    std::shared_ptr<RateLimitStore> limiter);

// The server options from Server.HTTP: the address (an IPv6 host in brackets) and the
// per-request time limit.
ServerOptions HttpServerOptions(const http::Settings& config);

// The running HTTP side of the service.
class App {
 public:
  App(std::unique_ptr<HttpServer> server, std::shared_ptr<RateLimitStore> limiter,
      std::function<void()> trace_shutdown = nullptr)
      : server_(std::move(server)), limiter_(std::move(limiter)), trace_shutdown_(std::move(trace_shutdown)) {}
  // Stops the server (running requests get 10 s), then closes the rate-limit store, so
  // that requests finishing during the stop can still be counted, then writes the spans
  // still queued ("关闭链路追踪错误,%v" when that fails). Safe to call twice.
  void Stop();
  HttpServer& http() { return *server_; }

 private:
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<RateLimitStore> limiter_;
  std::function<void()> trace_shutdown_;
};

// Checks the settings ("服务名为空" for an empty ServerName, an unknown RunMode), installs
// the process-wide trace provider (spans to standard output), builds the rate-limit store when RateLimiter is enabled and a router is given, builds the
// HTTP server and starts it. Throws on any failure, the listen failure included.
// Registration in the service registry is the caller's next step, once this returns.
std::unique_ptr<App> InitApp(const http::Settings& config, const Http& part);

// Checks what the frame needs before anything is built: a non-empty ServerName
// ("服务名为空") and a known RunMode.
void CheckFrameSettings(const http::Settings& config);

}  // namespace http
