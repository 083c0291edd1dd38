// The gRPC server: the services of a route table, each unary operation wrapped in the
// filter chain, on one listening address.
//
//   GrpcServer server({.host = "127.0.0.1", .port = 9001, .chain = {...}});
//   router->Register(server);   // before Start
//   server.Start();             // throws when the address cannot be listened on
//   ...
//   server.Stop();              // running calls get 10 s
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/grpc/call.h"
#include "lib/grpc/service.h"
#include "lib/http/app.h"

namespace rpc {

struct GrpcServerOptions {
  std::string host;  // an IPv6 host is written in brackets
  int port = 0;      // 0: any free port
  // Per-call time limit of unary calls: an operation still running then is answered
  // DEADLINE_EXCEEDED (it finishes on its own thread). Zero: none.
  std::chrono::seconds timeout{0};
  // Around every unary operation, outermost first.
  std::vector<UnaryMiddleware> chain;
};

// The instant a unary call must be answered by, when the server has a time limit.
inline const ctx::Key<std::chrono::steady_clock::time_point> kDeadlineKey{"grpc.deadline"};

// "host:port", the host in brackets when it holds a colon.
std::string JoinHostPort(const std::string& host, int port);

class GrpcServer : public ServiceRegistry, public http::AppServer {
 public:
  explicit GrpcServer(GrpcServerOptions options);
  ~GrpcServer() override;
  GrpcServer(const GrpcServer&) = delete;
  GrpcServer& operator=(const GrpcServer&) = delete;

  void Add(ServiceBinding binding) override;

  // Listens and serves on threads of its own. Throws std::runtime_error when the address
  // cannot be listened on.
  void Start() override;
  // Stops taking calls and gives running ones 10 s. Safe to call twice.
  void Stop() override;

  int port() const;
  std::string address() const override;
  std::string Kind() const override { return "gRPC"; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rpc
