// A loopback server over a complete engine, for tests of filters and route tables that
// go through the whole chain.
#pragma once

#include <memory>
#include <string>

#include "lib/http/engine.h"
#include "lib/http/request.h"
#include "lib/http/server.h"

namespace http_test {

class EngineServer {
 public:
  explicit EngineServer(std::unique_ptr<http::Engine> engine, http::ServerOptions o = {}) : engine_(std::move(engine)) {
    o.host = "127.0.0.1";
    o.port = 0;
    const http::Engine* e = engine_.get();
    o.time_limit_of = [e](const http::Request& r) { return e->TimeLimitOf(r.method, r.path); };
    server_ = std::make_unique<http::Server>(o, [e](http::Context& c) { e->ServeContext(c); });
    server_->Start();
  }
  ~EngineServer() { server_->Stop(); }
  EngineServer(const EngineServer&) = delete;
  EngineServer& operator=(const EngineServer&) = delete;

  std::string Url(const std::string& path) const { return "http://" + server_->address() + path; }
  int port() const { return server_->port(); }
  const http::Engine& engine() const { return *engine_; }

 private:
  std::unique_ptr<http::Engine> engine_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace http_test
