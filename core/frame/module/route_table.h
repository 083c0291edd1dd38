// A domain's routes as one table of {method, path, handler member, caller kind}, so the
// routes of a domain and who may call them read as one reviewable list and register in
// one call. The adapter answers what a handler member throws in the service's error shape
// (http::ResError), so no handler catches for its answer:
//
//   const RouteTable<handler::Files> kRoutes = {{"GET", "/fileServer/*filepath", &handler::Files::Serve, kPublic}};
//   AddRouteTable(core, handler_, kRoutes);
//
// The kinds are those of core/frame/module/access.h; `using enum frame::Access;` in the table's
// function makes each a single word.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "core/frame/module/access.h"
#include "lib/context/context.h"
#include "lib/http/handlers.h"

namespace frame {

template <class Handler>
struct Route {
  std::string_view method;
  std::string_view path;  // relative to the group ("/user/:id")
  void (Handler::*serve)(http::Context&) const;
  Access access = Access::kUndeclared;
  // A run the route knows to be long: its own time limit in place of the server's request
  // limit (0: the server's).
  std::chrono::seconds time_limit{0};
};

template <class Handler>
using RouteTable = std::vector<Route<Handler>>;

// The check the route table's steps ask, set on each request by the route frame
// (core/router) before the routes' chains run.
inline const ctx::Key<const AccessCheck*> kAccessCheckKey{"access_check"};

// The first handler of every declared route: passes a public route, else asks the
// request's access check for the route's kind and answers its refusal. Without a check on
// the request (a domain's handlers served by a bare engine in its tests) it passes; the
// route frame refuses to start without one.
struct AccessStep {
  Access kind;
  void operator()(http::Context& c) const;
};

// Throws std::logic_error naming the route when `kind` is kUndeclared.
void ThrowWhenUndeclared(Access kind, std::string_view method, std::string_view base, std::string_view path);

// The chain of a route registered outside a route table: its kind's step, then its
// handler (`group.Handle("GET", "/x", Declared(Access::kUser, serve))`).
http::HandlersChain Declared(Access kind, http::HandlerFunc handler);

// Registers one route behind its AccessStep (and its own time limit when it declares one);
// what `serve` throws is answered through http::ResError. A route registered twice, or one
// without a caller kind, throws std::logic_error.
void AddRoute(http::RouterGroup& group, std::string_view method, std::string_view path, Access access,
              http::HandlerFunc serve, std::chrono::seconds time_limit = {});

// Registers every route of `table` on `group`, each calling its member of `handler`.
template <class Handler>
void AddRouteTable(http::RouterGroup& group, std::shared_ptr<const Handler> handler, const RouteTable<Handler>& table) {
  for (const auto& r : table) {
    AddRoute(group, r.method, r.path, r.access, [handler, serve = r.serve](http::Context& c) { ((*handler).*serve)(c); },
             r.time_limit);
  }
}

// The kind of a registered route's chain: the kind of its AccessStep, kUndeclared when it
// has none (a route registered outside a route table).
Access DeclaredAccess(const http::HandlersChain& chain);

}  // namespace frame
