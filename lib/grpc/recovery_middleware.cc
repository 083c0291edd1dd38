/*
 * Turns unexpected exceptions from the rest of the chain into a logged StatusError, while expected
 * ones pass through unchanged.
 */
#include "lib/grpc/middleware.h"
#include "lib/grpc/status.h"

namespace rpc {

UnaryMiddleware RecoveryMiddleware() {
  return [](UnaryCall& call, const UnaryHandler& next) {
    try {
      next(call);
    } catch (...) {
      std::exception_ptr err = std::current_exception();
      if (IsExpected(err)) throw;
      // Logged here because the StatusError thrown below counts as expected, so the server does
      // not log it again.
      LogFault(call.context, err);
      FailureStatus s = StatusOf(err);
      throw StatusError(s.code, s.message);
    }
  };
}

}  // namespace rpc
