// The route table of the core service: every route lies under "/core". The public
// routes (the static tree under "/core/fileServer") are registered first, outside the
// request check; then the request check (filled by the authentication module) guards
// every API route, and the route groups of the modules are registered in start order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/frame/module/access.h"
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

// One registered route with the caller kind its route table declares.
struct DeclaredRoute {
  std::string method;
  std::string path;
  frame::Access access = frame::Access::kUndeclared;
};

// The routes of `engine` under `prefix`, in registration order from the `from`th, with
// their kinds.
std::vector<DeclaredRoute> DeclaredRoutes(const http::Engine& engine, std::string_view prefix, size_t from = 0);

class Router : public http::IRouter {
 public:
  std::string Prefixes() const override { return "/core"; }
  // Registers the API (RegisterAPI). Throws std::logic_error for a duplicate route, a
  // route registered outside a route table (no caller kind), or, without an access
  // check, any route that is not public.
  void Register(http::Engine& engine) override;

  // Decides the caller kinds of the routes; set by the authentication module.
  void SetAccessCheck(std::shared_ptr<const frame::AccessCheck> check) { access_check_ = std::move(check); }
  const std::shared_ptr<const frame::AccessCheck>& access_check() const { return access_check_; }

  // Set by the authentication module before the server is built; without one, every
  // route behind it is refused (401, "无访问权限").
  void SetRequestCheck(RequestCheck check) { request_check_ = std::move(check); }
  bool has_request_check() const { return static_cast<bool>(request_check_); }
  // Routes anyone may call, registered before the request check.
  void AddPublicRoutes(RouteGroupRegistrar registrar) { public_groups_.push_back(std::move(registrar)); }
  // Routes behind the request check.
  void AddRoutes(RouteGroupRegistrar registrar) { groups_.push_back(std::move(registrar)); }

 private:
  RequestCheck request_check_;
  std::shared_ptr<const frame::AccessCheck> access_check_;
  std::vector<RouteGroupRegistrar> public_groups_;
  std::vector<RouteGroupRegistrar> groups_;
};

}  // namespace router
