// A route table given as a function, for tests of the frame that serve a few routes of
// their own under "/core".
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "lib/http/app.h"
#include "lib/http/engine.h"

namespace http_test {

class FuncRouter : public http::IRouter {
 public:
  explicit FuncRouter(std::function<void(http::RouterGroup&)> f) : f_(std::move(f)) {}
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup core = e.Group("/core");
    f_(core);
  }

 private:
  std::function<void(http::RouterGroup&)> f_;
};

}  // namespace http_test
