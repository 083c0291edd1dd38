// The engine: route groups with their handler chains, the per-method route trees and
// the dispatch of one request. A group's middlewares apply to the routes registered
// through it afterwards; the engine's own middlewares also run for the not-found answer.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/handlers.h"
#include "lib/http/route_tree.h"
#include "lib/http/trusted_proxies.h"

namespace http {

class Engine;

class RouterGroup {
 public:
  RouterGroup& Use(HandlerFunc middleware);
  RouterGroup Group(std::string_view relative_path, HandlersChain middlewares = {}) const;

  // Registers the group's middlewares followed by `handlers` for method and path.
  // Throws std::logic_error for a route registered twice.
  void Handle(std::string_view method, std::string_view relative_path, HandlersChain handlers);
  void GET(std::string_view p, HandlerFunc h) { Handle("GET", p, {std::move(h)}); }
  void POST(std::string_view p, HandlerFunc h) { Handle("POST", p, {std::move(h)}); }
  void PUT(std::string_view p, HandlerFunc h) { Handle("PUT", p, {std::move(h)}); }
  void PATCH(std::string_view p, HandlerFunc h) { Handle("PATCH", p, {std::move(h)}); }
  void DELETE(std::string_view p, HandlerFunc h) { Handle("DELETE", p, {std::move(h)}); }
  void HEAD(std::string_view p, HandlerFunc h) { Handle("HEAD", p, {std::move(h)}); }
  void OPTIONS(std::string_view p, HandlerFunc h) { Handle("OPTIONS", p, {std::move(h)}); }
  // A websocket route (lib/http/websocket.h): GET, with the handshake and origin check
  // before the chain's last handler, which ends with AcceptWebSocket.
  void Upgrade(std::string_view relative_path, HandlersChain handlers);

  const std::string& BasePath() const { return base_; }

 protected:
  RouterGroup(Engine* engine, std::string base, HandlersChain handlers)
      : engine_(engine), base_(std::move(base)), handlers_(std::move(handlers)) {}

  Engine* engine_;
  std::string base_;
  HandlersChain handlers_;
};

struct RouteInfo {
  std::string method;
  std::string path;
};

class Engine : public RouterGroup {
 public:
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Also rebuilds the not-found chain, so the middleware runs for unknown routes too.
  Engine& Use(HandlerFunc middleware);
  void NoRoute(HandlersChain handlers);
  // Kept for completeness: a wrong method is answered as an unknown route.
  void NoMethod(HandlersChain handlers) { no_method_ = std::move(handlers); }

  // Runs the chain of the request's route (or the redirect or the not-found answer).
  void ServeContext(Context& c) const;

  const std::vector<RouteInfo>& Routes() const { return routes_; }
  // The handler chain registered for exactly this method and pattern; null when none is.
  const HandlersChain* RouteHandlers(std::string_view method, std::string_view pattern) const;
  // The time limit the route of this method and path declares (http::TimeLimit); none for
  // a path no route with one serves.
  std::optional<std::chrono::seconds> TimeLimitOf(std::string_view method, std::string_view path) const;
  // The "debug" run mode: routes are logged as they are registered, and error answers
  // show the detail of server faults.
  void SetDebugMode(bool on) { debug_mode_ = on; }
  // The proxies whose forwarding headers name the client (Context::ClientIP).
  void SetTrustedProxies(TrustedProxies trusted) { trusted_ = std::move(trusted); }

 private:
  friend class RouterGroup;
  void AddRoute(std::string method, std::string path, HandlersChain handlers);
  bool RedirectTrailingSlash(Context& c, const RouteTree& tree) const;

  std::map<std::string, RouteTree, std::less<>> trees_;
  std::vector<RouteInfo> routes_;
  HandlersChain no_route_;
  HandlersChain all_no_route_;
  HandlersChain no_method_;
  bool debug_mode_ = false;
  bool time_limits_ = false;  // some route declares its own time limit
  TrustedProxies trusted_;
};

// "/a" + "b" = "/a/b"; a trailing slash of the relative path is kept.
std::string JoinPaths(std::string_view absolute, std::string_view relative);

}  // namespace http
