// The failures of the remote operations, one builder per form. Each is a new ResponseError
// with only the fields its form names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/response_error.h"
#include "platform/api/apierrors.h"

namespace platform::ops {

// What a reply with status false (or no reply) carries into its failure.
struct FailedReply {
  int32_t code = 0;
  std::string info;
  std::string detail;
};

// How an operation reports a reply with status false.
enum class Failure : uint8_t {
  kInfo,   // the reply's info as message, "响应不成功, <detail>" as the cause
  kCoded,  // status 400, the reply's code, "响应不成功, <detail>" as message
};

// A step failure: the message alone.
using apierrors::NewMsg;

errors::ResponseError InfoFailure(const FailedReply& reply, std::string_view cause_format = "响应不成功, %s");
errors::ResponseError CodedFailure(const FailedReply& reply, std::string_view format = "响应不成功, %s");
errors::ResponseError StatusFailure(Failure form, const FailedReply& reply);
// The data-interface proxy's failure: status 400, the reply's code, "响应不成功, <info>,
// <detail>" as message and as a plain cause, empty data.
errors::ResponseError ProxyFailure(const FailedReply& reply);

}  // namespace platform::ops
