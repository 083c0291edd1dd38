// The request check of tests that serve domains over the route table without the request
// gate (which has its own tests in core/auth): the route table refuses every route when
// no request check is set.
#pragma once

#include "lib/http/handlers.h"

namespace router {

// Runs the rest of the chain (defined in router.cc, so the tests that serve domains need
// only the context's name).
void PassEveryRequest(http::Context& c);

}  // namespace router
