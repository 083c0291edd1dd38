// The request check of tests that serve domains over the route table without the request
// gate (which has its own tests in core/auth): the route table refuses every route when
// no request check is set.
#pragma once

#include "lib/http/context.h"

namespace router {

inline void PassEveryRequest(http::Context& c) { c.Next(); }

}  // namespace router
