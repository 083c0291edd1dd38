// A domain's routes as one table of {method, path, handler member}, so the routes of a
// domain read as one reviewable list and register in one call:
//
//   const RouteTable<handler::Files> kRoutes = {{"GET", "/fileServer/*filepath", &handler::Files::Serve}};
//   AddRouteTable(core, handler_, kRoutes);
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lib/http/engine.h"

namespace app {

template <class Handler>
struct Route {
  std::string_view method;
  std::string_view path;  // relative to the group ("/user/:id")
  void (Handler::*serve)(http::Context&) const;
};

template <class Handler>
using RouteTable = std::vector<Route<Handler>>;

// Registers every route of `table` on `group`, each calling its member of `handler`.
// A route registered twice throws std::logic_error.
template <class Handler>
void AddRouteTable(http::RouterGroup& group, std::shared_ptr<const Handler> handler, const RouteTable<Handler>& table) {
  for (const auto& r : table) {
    group.Handle(r.method, r.path, {[handler, serve = r.serve](http::Context& c) { ((*handler).*serve)(c); }});
  }
}

}  // namespace app
