/*
 * Builds a handler that charges a request to its project's budget in the store, then passes it on
 * or answers it. A failing store or a spent budget ends the request here: neither path calls Next.
 */
#include <cmath>

#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/http/middleware.h"
#include "lib/naming/store_names.h"

namespace http {

std::string RateLimitKey(const std::string& project) { return naming::RateLimitKey(project); }

HandlerFunc RateLimiterMiddleware(std::vector<SkipperFunc> skippers, std::shared_ptr<RateLimitStore> store,
                                  int64_t count) {
  return [skippers = std::move(skippers), store = std::move(store), count](Context& c) {
    if (SkipHandler(c, skippers)) return c.Next();
    const std::string key = RateLimitKey(GetProjectID(c));  // an unsafe id is refused as such
    LimitResult r;
    try {
      // The try holds nothing but this call, so an exception from a later handler is not reported
      // as a store failure.
      r = store->Allow(key, count);
    } catch (...) {
      ResError(c, errors::WrapResponse(std::current_exception(), 400, errors::codes::kRateLimitUnread,
                                       boost::json::object(), "查询 Rate Limit 错误"));
      return;
    }
    c.Header("X-RateLimit-Remaining", std::to_string(r.remaining));
    if (!r.allowed) {
      c.Header("X-RateLimit-Limit", std::to_string(count));
      // Seconds become whole milliseconds, the fraction cut off: 0.2504 gives 250.
      auto delay_ms = static_cast<int64_t>(r.retry_after_seconds * 1000);
      c.Header("X-RateLimit-Delay", std::to_string(delay_ms));
      ResError(c, errors::ErrTooManyRequests);
      return;
    }
    c.Next();
  };
}

}  // namespace http
