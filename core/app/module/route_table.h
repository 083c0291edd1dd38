// A domain's routes as one table of {method, path, handler member}, so the routes of a
// domain read as one reviewable list and register in one call. The adapter answers what a
// handler member throws in the service's error shape (http::ResError), so no handler
// catches for its answer:
//
//   const RouteTable<handler::Files> kRoutes = {{"GET", "/fileServer/*filepath", &handler::Files::Serve}};
//   AddRouteTable(core, handler_, kRoutes);
#pragma once

#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/http/engine.h"
#include "lib/http/helpers.h"

namespace app {

template <class Handler>
struct Route {
  std::string_view method;
  std::string_view path;  // relative to the group ("/user/:id")
  void (Handler::*serve)(http::Context&) const;
};

template <class Handler>
using RouteTable = std::vector<Route<Handler>>;

// Calls the handler member, answering what it throws through http::ResError.
template <class Handler>
void Serve(const Handler& handler, void (Handler::*serve)(http::Context&) const, http::Context& c) {
  try {
    (handler.*serve)(c);
  } catch (...) {
    c.Header("Count", "");  // a list's total set before the failure is not kept
    http::ResError(c, std::current_exception());
  }
}

// Registers every route of `table` on `group`, each calling its member of `handler`.
// A route registered twice throws std::logic_error.
template <class Handler>
void AddRouteTable(http::RouterGroup& group, std::shared_ptr<const Handler> handler, const RouteTable<Handler>& table) {
  for (const auto& r : table) {
    group.Handle(r.method, r.path, {[handler, serve = r.serve](http::Context& c) { Serve(*handler, serve, c); }});
  }
}

}  // namespace app
