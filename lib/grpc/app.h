// The gRPC half of the server frame and the application that runs both servers.
//
//   auto app = rpc::InitApp(settings, {http_router, {http_token}}, {grpc_router, {grpc_token}});
//   chain.Add("服务", [app] { app->Stop(); });   // deregisters, stops HTTP, then gRPC
#pragma once

#include <memory>
#include <vector>

#include "lib/grpc/server.h"
#include "lib/grpc/service.h"
#include "lib/http/app.h"
#include "lib/http/settings.h"

namespace rpc {

// The fixed chain, outermost first: recovery, tracing, project, the rate limiter (with a
// store), then inside the error answer (when LocaleDir exists) the project-id check and
// the given filters. Throws when the locale folder's files cannot be read.
std::vector<UnaryMiddleware> BuildChain(const http::Settings& config, const Grpc& part,
                                        std::shared_ptr<http::RateLimitStore> limiter);

// The server of Server.GRPC (address, per-call time limit) with the chain, the router's
// services registered. `limiter` may be null.
std::unique_ptr<GrpcServer> InitGrpcServer(const http::Settings& config, const Grpc& part,
                                           std::shared_ptr<http::RateLimitStore> limiter);

// Checks the frame's settings, builds the rate-limit store when enabled, both servers and
// the application, and starts it: HTTP, then gRPC, then the registrar (none yet). Throws
// "failed to server: ..." when a server cannot listen.
std::shared_ptr<http::App> InitApp(const http::Settings& config, const http::Http& http_part, const Grpc& grpc_part,
                                   std::shared_ptr<http::Registrar> registrar = nullptr);

}  // namespace rpc
