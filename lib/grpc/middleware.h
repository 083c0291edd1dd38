// The filters the gRPC server frame puts around every unary call, outermost first:
// recovery, tracing, the project for the log, the per-project rate limiter (with a
// store), the error answer (with a locale folder), and inside it the project-id check and
// the caller's filters (the token check), right before the operation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/grpc/call.h"

namespace http {
class RateLimitStore;
}

namespace rpc {

// A fault escaping the rest of the chain (anything but a ResponseError or a status) is
// logged as "[panic]: %s" with its stack and answered as a gRPC error with its text.
UnaryMiddleware RecoveryMiddleware();

// Starts the call's server span from the process-wide trace provider, continuing an
// incoming "traceparent"; its ids are the log fields of the call. The span is named after
// the method ("shop.Orders/Get") and ends with the status the caller receives.
UnaryMiddleware TracingMiddleware();

// Reads the caller (a call without metadata fails with "无法获取元数据") and puts a
// non-empty project into the context for the log.
UnaryMiddleware ProjectMiddleware(std::vector<Skipper> skippers = {});

// Fails a call whose non-empty project id is not of the safe form, with the same 400
// error the HTTP side and data access give.
UnaryMiddleware ProjectIDMiddleware();

// Counts the call against its project's budget ("default" for an empty project) in the
// store the HTTP limiter uses, so both servers draw on one budget. A refusal fails with
// "请求过于频繁"; a store failure fails with the store's error.
UnaryMiddleware RateLimiterMiddleware(std::vector<Skipper> skippers, std::shared_ptr<http::RateLimitStore> store,
                                      int64_t count);

// Turns a failure of the rest of the chain into a completed call answering the
// platform's Response with status false, localised from the folder's message files
// (read once, here). Throws when the folder cannot be listed, a file name is not a
// language tag, or a file cannot be read. A status (method not implemented) passes.
// Outside debug mode the reply's texts are the service's own (errors::PublicTexts).
UnaryMiddleware UnaryError(const std::string& locale_dir, bool debug);
// A check placed before the error answer (it must not call on by itself) whose refusal
// is answered as UnaryError answers; when it passes, the chain goes on.
UnaryMiddleware CheckAnsweringErrors(UnaryMiddleware check, const std::string& locale_dir, bool debug);

}  // namespace rpc
