/*
 * One lambda serves both cases, so a known path asked with the wrong method gets 404, not 405.
 */
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/http/middleware.h"

namespace http {

HandlerFunc NoRouteHandler() {
  return [](Context& c) {
    ResError(c, errors::NewResponse(404, errors::codes::kNoRoute, boost::json::object(), "未找到请求路由"));
  };
}

HandlerFunc NoMethodHandler() { return NoRouteHandler(); }

}  // namespace http
