/*
 * Folds a list of filters and an operation into one callable, and holds the skip test and the
 * not-implemented failure that go with such chains.
 */
#include "lib/grpc/call.h"

namespace rpc {

bool SkipHandler(const UnaryCall& call, const std::vector<Skipper>& skippers) {
  for (const auto& skip : skippers) {
    if (skip(call)) return true;
  }
  return false;
}

UnaryHandler Chain(const std::vector<UnaryMiddleware>& middlewares, UnaryHandler op) {
  UnaryHandler next = std::move(op);
  // Wrapping starts from the last filter, so {a, b} around op runs as a, then b, then op.
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) {
    next = [mw = *it, rest = std::move(next)](UnaryCall& call) { mw(call, rest); };
  }
  return next;
}

void ThrowNotImplemented(std::string_view method_name) {
  throw StatusError(kStatusUnimplemented, "method " + std::string(method_name) + " not implemented");
}

}  // namespace rpc
