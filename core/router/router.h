// The route table of the core service: every route lies under "/core". The public
// routes (the static tree under "/core/fileServer") are registered first, outside the
// request check; then the request check (filled by the authentication module) guards
// every API route, and the route groups of the modules are registered in start order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/http/app.h"
#include "lib/http/skipper.h"

namespace router {

// The request check: answers and aborts a request it refuses, else calls c.Next(). It is
// given the skippers below and asks them where its steps say.
using RequestCheck = http::HandlerFunc;
// Registers one domain's routes on the "/core" group.
using RouteGroupRegistrar = std::function<void(http::RouterGroup& core)>;

// The public prefixes that pass the request check untouched.
const std::vector<std::string>& RequestCheckSkipPrefixes();
// The requests exempt from the request check's limits: the public prefixes, the backup
// upload and static files by extension, asked in that order.
std::vector<http::SkipperFunc> RequestCheckSkippers();

class Router : public http::IRouter {
 public:
  std::string Prefixes() const override { return "/core"; }
  // Registers the API (RegisterAPI). A duplicate route throws std::logic_error.
  void Register(http::Engine& engine) override;

  // Set by the authentication module before the server is built; without one, every
  // route behind it is refused (401, "无访问权限").
  void SetRequestCheck(RequestCheck check) { request_check_ = std::move(check); }
  // Routes anyone may call, registered before the request check.
  void AddPublicRoutes(RouteGroupRegistrar registrar) { public_groups_.push_back(std::move(registrar)); }
  // Routes behind the request check.
  void AddRoutes(RouteGroupRegistrar registrar) { groups_.push_back(std::move(registrar)); }

 private:
  RequestCheck request_check_;
  std::vector<RouteGroupRegistrar> public_groups_;
  std::vector<RouteGroupRegistrar> groups_;
};

}  // namespace router
