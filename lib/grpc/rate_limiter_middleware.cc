/*
 * Asks a shared store whether a project may make another unary call, and refuses by throwing
 * before next runs, so the operation never starts. Skipped calls do not reach the store.
 */
#include "lib/errors/errors.h"
#include "lib/grpc/middleware.h"
#include "lib/http/middleware.h"
#include "lib/grpc/metadata.h"

namespace rpc {

UnaryMiddleware RateLimiterMiddleware(std::vector<Skipper> skippers, std::shared_ptr<http::RateLimitStore> store,
                                      int64_t count) {
  return [skippers = std::move(skippers), store = std::move(store), count](UnaryCall& call, const UnaryHandler& next) {
    if (!SkipHandler(call, skippers)) {
      std::string project = rpc::metadata::GetMetaData(call.context).project_id;
      // Calls that name no project share one key, and so one allowance.
      if (project.empty()) project = "default";
      if (!store->Allow(http::RateLimitKey(project), count).allowed) throw errors::Plain("请求过于频繁");
    }
    next(call);
  };
}

}  // namespace rpc
