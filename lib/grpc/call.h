// One served unary call as the filters and providers see it, and the chain of filters
// around every operation. No grpc++ or protobuf headers: messages are forward-declared and
// reach providers as their generated types.
//
//   UnaryHandler op = ...;                       // decodes nothing, fills call.reply
//   UnaryHandler chained = Chain({recovery, tracing, project}, op);
//   chained(call);                               // throws to fail the call
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"

namespace google::protobuf {
class Message;
}

namespace rpc {

struct UnaryCall {
  // Request-scoped values: the incoming metadata (rpc::metadata::kIncomingKey, keys
  // lower case), the span, the project for the log, the call's deadline.
  ctx::Context context;
  std::string_view method;  // full name, "/shop.Orders/Get"
  const google::protobuf::Message* request = nullptr;
  google::protobuf::Message* reply = nullptr;  // a fresh reply of the method's type
};

// Runs the operation, or the rest of the chain: fills call.reply or throws.
using UnaryHandler = std::function<void(UnaryCall&)>;
// A filter: may change the call's context, then calls next (or throws instead).
using UnaryMiddleware = std::function<void(UnaryCall& call, const UnaryHandler& next)>;
// True when the filter holding it must let the call pass unexamined.
using Skipper = std::function<bool(const UnaryCall&)>;

// True at the first skipper that returns true; false when none does or there are none.
bool SkipHandler(const UnaryCall& call, const std::vector<Skipper>& skippers);

// The operation wrapped in the filters, the first outermost.
UnaryHandler Chain(const std::vector<UnaryMiddleware>& middlewares, UnaryHandler op);

// A failure answered as a gRPC status as it stands (code and message), never turned into
// a reply by the error filter.
class StatusError : public std::exception {
 public:
  StatusError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int code_;
  std::string message_;
};

inline constexpr int kStatusUnknown = 2;
inline constexpr int kStatusDeadlineExceeded = 4;
inline constexpr int kStatusUnimplemented = 12;
inline constexpr int kStatusInternal = 13;

// The answer of an operation no provider implements: status 12, "method X not implemented".
[[noreturn]] void ThrowNotImplemented(std::string_view method_name);

// grpc++ refuses messages over 4 MiB by default; the server and the platform client's
// channels use this limit for both directions instead.
inline constexpr int kMaxMessageBytes = 64 * 1024 * 1024;

}  // namespace rpc
