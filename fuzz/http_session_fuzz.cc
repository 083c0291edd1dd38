// Raw bytes through the HTTP server's own connection code (a socketpair, no listener)
// over the frame's filter chain and a few routes that read query, JSON and multipart
// bodies. Every input must end in answers or a closed connection within the limit, and
// the server must go on serving the next input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "lib/http/app.h"
#include "lib/http/context.h"
#include "lib/http/factory.h"
#include "lib/http/helpers.h"
#include "lib/http/server.h"
#include "lib/http/session_exchange.h"
#include "lib/http/settings.h"
#include "lib/log/logger.h"
#include "lib/log/writer.h"

namespace {

class DiscardWriter : public logger::Writer {
 public:
  void Write(std::string_view) override {}
};

class FuzzRoutes : public http::IRouter {
 public:
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup g = e.Group("/core");
    g.GET("/t/:table/d/*id", [](http::Context& c) {
      c.Data(200, "text/plain", c.Param("table") + c.Param("id") + c.Query("q") + http::GetProjectID(c));
    });
    g.POST("/json", [](http::Context& c) { http::ResJSON(c, 200, http::ParseJSON(c)); });
    g.POST("/form", [](http::Context& c) {
      http::MultipartForm& form = c.request().Form();
      std::string out = form.Value("a");
      if (const http::FormFile* f = form.File("f")) out += f->filename + f->ReadAll();
      c.Data(200, "text/plain", out);
    });
  }
};

http::Server& FuzzServer() {
  static http::Server* server = [] {
    logger::SetDefault(logger::NewLogger(std::make_shared<DiscardWriter>(), logger::Form::kJson));
    http::Settings s;
    s.server_name = "core";
    s.run_mode = "release";
    s.gzip.enable = true;
    s.cors.enable = true;
    s.cors.allow_origins = {"http://app.example"};
    static std::unique_ptr<http::Engine> engine =
        http::BuildEngine(s, http::Http{std::make_shared<FuzzRoutes>(), {}}, nullptr);
    http::ServerOptions o;
    o.listen = false;
    o.io_threads = 1;
    o.workers = 2;
    o.body_memory_limit = 4096;  // larger fuzz bodies take the temporary-file path
    auto* srv = new http::Server(o, [e = engine.get()](http::Context& c) { e->ServeContext(c); });
    srv->Start();
    return srv;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string answer = http::ExchangeWithSession(FuzzServer(), input, std::chrono::seconds(10));
  // Nothing but whole answers of our own ever goes out.
  if (!answer.empty() && answer.rfind("HTTP/1.1 ", 0) != 0) std::abort();
  return 0;
}
