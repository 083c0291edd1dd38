#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/http/middleware.h"

namespace http {

HandlerFunc NoRouteHandler() {
  return [](Context& c) { ResError(c, errors::NewResponse(404, 100030003, boost::json::object(), "未找到请求路由")); };
}

HandlerFunc NoMethodHandler() { return NoRouteHandler(); }

}  // namespace http
