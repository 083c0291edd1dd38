// The request filters that the server frame installs around every route, outermost
// first: trace header, recovery, localisation, CORS, the caller's filters (the token
// check), the rate limiter and gzip. Each is a HandlerFunc that calls Next().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/http/handlers.h"
#include "lib/http/settings.h"
#include "lib/http/skipper.h"

namespace http {

// Sets "X-Trace-Id" to the trace id of the request's span (none without a span).
HandlerFunc TraceMiddleware(std::vector<SkipperFunc> skippers = {});

// Starts every request's server span from the process-wide trace provider, continuing an
// incoming "traceparent"; its ids become the request's log fields. The span is named
// after the route and ends with the answer's status (an error status for 5xx).
HandlerFunc SpanMiddleware();

// Answers an exception that escapes the rest of the chain: a ResponseError through
// ResError, anything else logged as "[panic]: %v" with a "stack" field and answered as
// ErrInternalServer.
HandlerFunc RecoveryMiddleware();

// The answer for a request no route serves, and for a known path with another method:
// 404, code 100030003, "未找到请求路由".
HandlerFunc NoRouteHandler();
HandlerFunc NoMethodHandler();

// CORS over the settings' lists. Throws std::invalid_argument for a set-up with no
// allowed origin, or with an origin that neither contains "*" nor begins with http://
// or https://.
HandlerFunc CorsMiddleware(const settings::CORS& config);

// gzip at level 9 for answers of at least 1 KiB (a shorter one goes as it is), except
// for requests that do not accept gzip, ask for a connection upgrade or an event stream,
// whose path's extension (".png", exact) is excluded or whose path begins with an
// excluded path.
HandlerFunc GzipMiddleware(const settings::GZIP& config);

// The outcome of one admission request.
struct LimitResult {
  bool allowed = false;
  int64_t remaining = 0;
  double retry_after_seconds = -1;  // when refused
};

// Per-key budget of requests per second, shared by every instance of the service.
class RateLimitStore {
 public:
  virtual ~RateLimitStore() = default;
  // One request of cost 1 against `count` per second with a burst of `count`; throws
  // when the store cannot be asked.
  virtual LimitResult Allow(const std::string& key, int64_t count) = 0;
  virtual void Close() {}
};

// The store key of a project's budget: "rate:" + project + ":rate".
std::string RateLimitKey(const std::string& project);

// Admits or refuses each request for its project (GetProjectID); sets
// "X-RateLimit-Remaining", and on refusal "X-RateLimit-Limit" and "X-RateLimit-Delay"
// (milliseconds) with 429. A store failure answers 400, code 100030006.
HandlerFunc RateLimiterMiddleware(std::vector<SkipperFunc> skippers, std::shared_ptr<RateLimitStore> store,
                                  int64_t count);

}  // namespace http
