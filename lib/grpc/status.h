// How a failure leaves the server: the gRPC status code and text of a thrown value.
#pragma once

#include <exception>
#include <string>

#include "lib/context/context.h"

namespace rpc {

struct FailureStatus {
  int code;
  std::string message;
};

// A StatusError as it stands; anything else UNKNOWN with the error's text.
FailureStatus StatusOf(const std::exception_ptr& err);

// True for what the service throws on purpose (ResponseError, StatusError); false for a
// fault, which is logged as "[panic]: %s" with its stack.
bool IsExpected(const std::exception_ptr& err);
void LogFault(const ctx::Context& c, const std::exception_ptr& err);

}  // namespace rpc
