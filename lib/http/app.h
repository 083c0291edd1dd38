// The HTTP server frame: turns the route table and the caller's filters into a running
// server with the fixed chain of server-wide filters.
//
//   auto server = http::InitHttpServer(settings, {router, {token_middleware}}, limiter);  // factory.h
//   server->Start();   // throws when the address cannot be listened on
//   ...
//   server->Stop();    // graceful, 10 s for running requests
//
// The application object runs the service's servers (HTTP first, then gRPC from
// lib/grpc) and registers the instance once all of them listen.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/engine.h"
#include "lib/http/middleware.h"
#include "lib/http/server.h"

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
  Http(std::shared_ptr<IRouter> r = nullptr, std::vector<HandlerFunc> m = {},
       std::function<bool(std::string_view token)> verifies = nullptr)
      : router(std::move(r)), middlewares(std::move(m)), token_verifies(std::move(verifies)) {}

  std::shared_ptr<IRouter> router;
  std::vector<HandlerFunc> middlewares;
  // Whether a request's token is valid, judged from its text alone (no store read): its
  // caller may send bodies up to MaxContentLength, any other MaxAnonymousContentLength.
  // Null: every caller gets MaxContentLength.
  std::function<bool(std::string_view token)> token_verifies;
};

// One server of the application.
class AppServer {
 public:
  virtual ~AppServer() = default;
  // Listens and serves on threads of its own; throws when it cannot listen.
  virtual void Start() = 0;
  // Stops taking requests and gives running ones 10 s. Safe to call twice.
  virtual void Stop() = 0;
  virtual std::string address() const = 0;
  // "HTTP", "gRPC": names the server in the log lines.
  virtual std::string Kind() const = 0;
};

// Makes the running instance known to its peers once every server listens (given in
// start order, HTTP first, with the addresses they listen on), and takes it back at
// shutdown. Each call throws on failure.
class Registrar {
 public:
  virtual ~Registrar() = default;
  virtual void Register(const std::vector<std::shared_ptr<AppServer>>& servers) = 0;
  virtual void Deregister() = 0;
};

// A server with its engine; the engine is complete before the server starts.
class HttpServer : public AppServer {
 public:
  HttpServer(std::unique_ptr<Engine> engine, ServerOptions options);
  void Start() override { server_->Start(); }
  void Stop() override { server_->Stop(); }
  int port() const { return server_->port(); }
  std::string address() const override { return server_->address(); }
  std::string Kind() const override { return "HTTP"; }
  const Engine& engine() const { return *engine_; }

 private:
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Server> server_;
};

// The running service: its servers, the rate-limit store they share and the registrar.
class App {
 public:
  App(std::shared_ptr<HttpServer> http, std::vector<std::shared_ptr<AppServer>> others,
      std::shared_ptr<RateLimitStore> limiter, std::shared_ptr<Registrar> registrar = nullptr,
      std::function<void()> trace_shutdown = nullptr);
  App(std::unique_ptr<HttpServer> server, std::shared_ptr<RateLimitStore> limiter,
      std::function<void()> trace_shutdown = nullptr)
      : App(std::shared_ptr<HttpServer>(std::move(server)), {}, std::move(limiter), nullptr, std::move(trace_shutdown)) {}

  // Starts the HTTP server, then the others in order, then registers the instance. A
  // server that cannot listen, or a failed registration, stops what was started and
  // throws "failed to server: <the error>".
  void Start();
  // Once, from the clean-up chain (later calls do nothing): deregisters (a failure is
  // logged), stops the servers in start order, 10 s each, then closes the rate-limit
  // store, so that requests finishing during the stop can still be counted, then writes the
  // spans still queued ("关闭链路追踪错误,%v" when that fails).
  void Stop();
  HttpServer& http() { return *http_; }

 private:
  std::shared_ptr<HttpServer> http_;
  std::vector<std::shared_ptr<AppServer>> servers_;  // HTTP first
  std::shared_ptr<RateLimitStore> limiter_;
  std::shared_ptr<Registrar> registrar_;
  std::once_flag stop_once_;
  std::function<void()> trace_shutdown_;
};

}  // namespace http
