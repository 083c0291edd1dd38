// A route's own time limit in place of the server's request limit, for a run the route
// knows to be long (a workbook import): a step of the route's chain that the server reads
// before it arms the request's limit. As a step it does nothing.
#pragma once

#include <chrono>
#include <optional>

#include "lib/http/handlers.h"

namespace http {

struct TimeLimit {
  std::chrono::seconds limit{0};
  void operator()(Context&) const {}
};

// The limit the chain's TimeLimit step declares; none without one.
std::optional<std::chrono::seconds> TimeLimitOf(const HandlersChain& chain);

}  // namespace http
