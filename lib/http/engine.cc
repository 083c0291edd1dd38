/*
 * Gathers routes into one tree per method and serves a request by running the chain its path
 * finds. Each route owns a full copy of its chain, group middlewares first, so nothing is
 * assembled while serving. A Context receives pointers to the engine's chains and trusted proxies,
 * so the engine must outlive the requests it serves.
 */
#include "lib/http/engine.h"

#include "lib/http/context.h"
#include "lib/http/time_limit.h"
#include "lib/http/websocket.h"
#include "lib/log/logger.h"

namespace http {

std::string JoinPaths(std::string_view absolute, std::string_view relative) {
  if (relative.empty()) return std::string(absolute);
  std::string out(absolute);
  // Dropping the base's trailing slash avoids a double one: "/" and "/core" give "/core", not
  // "//core".
  if (!out.empty() && out.back() == '/') out.pop_back();
  if (relative.front() != '/') out += '/';
  out.append(relative);
  return out.empty() ? "/" : out;
}

RouterGroup& RouterGroup::Use(HandlerFunc middleware) {
  handlers_.push_back(std::move(middleware));
  return *this;
}

RouterGroup RouterGroup::Group(std::string_view relative_path, HandlersChain middlewares) const {
  // The group's chain is copied, so a later Use on the parent does not reach this child.
  HandlersChain chain = handlers_;
  for (auto& m : middlewares) chain.push_back(std::move(m));
  return RouterGroup(engine_, JoinPaths(base_, relative_path), std::move(chain));
}

void RouterGroup::Handle(std::string_view method, std::string_view relative_path, HandlersChain handlers) {
  HandlersChain chain = handlers_;
  for (auto& h : handlers) chain.push_back(std::move(h));
  engine_->AddRoute(std::string(method), JoinPaths(base_, relative_path), std::move(chain));
}

void RouterGroup::Upgrade(std::string_view relative_path, HandlersChain handlers) {
  // The check goes just before the last handler: {a, b} becomes {a, UpgradeCheck, b}. An empty
  // list has no last element to step back to, so the check is then the only entry.
  const auto at = handlers.empty() ? handlers.end() : handlers.end() - 1;
  handlers.insert(at, HandlerFunc(UpgradeCheck));
  Handle("GET", relative_path, std::move(handlers));
}

Engine::Engine() : RouterGroup(this, "/", {}) {}

Engine& Engine::Use(HandlerFunc middleware) {
  RouterGroup::Use(std::move(middleware));
  // NoRoute takes its list by value, so the member is copied before it is assigned again.
  NoRoute(no_route_);
  return *this;
}

void Engine::NoRoute(HandlersChain handlers) {
  no_route_ = std::move(handlers);
  all_no_route_ = handlers_;
  for (const auto& h : no_route_) all_no_route_.push_back(h);
}

void Engine::AddRoute(std::string method, std::string path, HandlersChain handlers) {
  if (debug_mode_) logger::Debugf("[route] %-7s %s (%d handlers)", method, path, handlers.size());
  // Must come before the chain is moved into the tree. The flag spares TimeLimitOf a route lookup
  // when no route declares a limit.
  if (http::TimeLimitOf(handlers)) time_limits_ = true;
  trees_[method].Add(path, std::move(handlers));
  // Recorded after Add, which still needs the path; a route that Add rejects by throwing is
  // therefore not listed.
  routes_.push_back({std::move(method), std::move(path)});
}

const HandlersChain* Engine::RouteHandlers(std::string_view method, std::string_view pattern) const {
  const auto it = trees_.find(method);
  if (it == trees_.end()) return nullptr;
  // A pattern read as a path meets its own route: ":x" and "*x" segments fill the wildcards.
  RouteTree::Match m;
  // Finding a route is not enough: "/core/t/users/d" meets the route "/core/t/:table/d", but it is
  // not that pattern, so the result is null.
  if (!it->second.Find(pattern, m) || *m.full_path != pattern) return nullptr;
  return m.handlers;
}

std::optional<std::chrono::seconds> Engine::TimeLimitOf(std::string_view method, std::string_view path) const {
  if (!time_limits_) return std::nullopt;
  const auto it = trees_.find(method);
  if (it == trees_.end()) return std::nullopt;
  RouteTree::Match m;
  if (!it->second.Find(path, m) || m.handlers == nullptr) return std::nullopt;
  return http::TimeLimitOf(*m.handlers);
}

bool Engine::RedirectTrailingSlash(Context& c, const RouteTree& tree) const {
  const std::string& path = c.request().path;
  if (path == "/") return false;
  // Tries the path with its trailing slash toggled: "/core/doc/" looks for "/core/doc" and the
  // other way round. Only the tree of the request's own method is searched.
  std::string other = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
  RouteTree::Match m;
  if (!tree.Find(other, m)) return false;
  // Keep the path as sent (with its escapes) and the query.
  std::string location = c.request().raw_path;
  if (!location.empty() && location.back() == '/') {
    location.pop_back();
  } else {
    location += '/';
  }
  if (!c.request().raw_query.empty()) location += "?" + c.request().raw_query;
  c.Header("Location", location);
  // A client may turn a redirected POST into a GET after a 301, while 307 keeps the method and
  // body.
  c.Data(c.Method() == "GET" ? 301 : 307, "text/html; charset=utf-8", "");
  return true;
}

void Engine::ServeContext(Context& c) const {
  c.SetDebugMode(debug_mode_);
  c.SetTrustedProxies(&trusted_);
  if (auto it = trees_.find(c.Method()); it != trees_.end()) {
    RouteTree::Match m;
    if (it->second.Find(c.Path(), m)) {
      c.params() = std::move(m.params);
      c.SetFullPath(*m.full_path);
      // Also resets the position in the chain, so Next starts at the first handler.
      c.SetHandlers(m.handlers);
      c.Next();
      return;
    }
    if (c.Method() != "CONNECT" && RedirectTrailingSlash(c, it->second)) return;
  }
  c.SetHandlers(&all_no_route_);
  // Set before the chain runs, so its handlers see 404 and may replace it. The plain text below is
  // sent only if none of them has written an answer.
  c.Status(404);
  c.Next();
  if (!c.Written()) c.Data(404, "text/plain", "404 page not found");
}

}  // namespace http
