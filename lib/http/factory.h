// Building the HTTP frame from its settings: the engine, the server, the application.
// Only the composition root (core/app), tests and benchmarks include this header, so a
// change of the settings rebuilds this library and them, not every user of the frame.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "lib/http/app.h"
#include "lib/http/settings.h"

namespace http {

// Builds the engine and the server from the settings. Throws for an unknown RunMode,
// bad CORS origins, unreadable message files or a duplicate route. `limiter` may be
// null (no rate limiter).
std::unique_ptr<HttpServer> InitHttpServer(const http::Settings& config, const Http& part,
                                           std::shared_ptr<RateLimitStore> limiter);

// The engine alone, as InitHttpServer builds it (tests and benchmarks serve it directly).
std::unique_ptr<Engine> BuildEngine(const http::Settings& config, const Http& part,
                                    std::shared_ptr<RateLimitStore> limiter);

// The server options from Server.HTTP: the address (an IPv6 host in brackets), the
// per-request time limit and the body limits (`token_verifies` as in Http).
ServerOptions HttpServerOptions(const http::Settings& config,
                                std::function<bool(std::string_view token)> token_verifies = nullptr);

// Checks the settings ("服务名为空" for an empty ServerName, an unknown RunMode), installs
// the process-wide trace provider (spans to standard output), builds the rate-limit store when RateLimiter is enabled and a router is given, builds the
// HTTP server and starts it. Throws on any failure, the listen failure included.
// Registration in the service registry is the caller's next step, once this returns.
std::unique_ptr<App> InitApp(const http::Settings& config, const Http& part);

// Checks what the frame needs before anything is built: a non-empty ServerName
// ("服务名为空") and a known RunMode.
void CheckFrameSettings(const http::Settings& config);
// Whether answers may carry error details: RunMode "debug" or unset. Throws for an
// unknown RunMode.
bool DebugMode(const http::Settings& config);

}  // namespace http
