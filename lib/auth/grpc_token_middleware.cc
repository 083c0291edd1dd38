/*
 * Fits CheckGrpcToken into the rpc chain: it copies the call's incoming metadata, runs the check,
 * puts any replacement into the context and calls the next handler. A refusal throws before next,
 * so the operation does not run.
 */
#include <optional>
#include <utility>

#include "lib/auth/skip_lists.h"
#include "lib/auth/token_check.h"
#include "lib/grpc/call.h"
#include "lib/grpc/metadata.h"

namespace auth {

rpc::UnaryMiddleware GrpcTokenMiddleware(TokenCheck check) {
  return [check = std::move(check)](rpc::UnaryCall& call, const rpc::UnaryHandler& next) {
    namespace md = rpc::metadata;
    // Stays empty when the context has no metadata, so that the check receives null rather than an
    // empty map.
    std::optional<Metadata> incoming;
    if (const md::MD* in = call.context.Get(md::kIncomingKey)) incoming.emplace(in->begin(), in->end());
    if (auto replaced = CheckGrpcToken(check, GrpcTokenSkippers(), call.method, incoming ? &*incoming : nullptr)) {
      call.context = call.context.With(md::kIncomingKey, md::MD(replaced->begin(), replaced->end()));
    }
    next(call);
  };
}

}  // namespace auth
