#include "platform/ops/failures.h"

#include <exception>

namespace platform::ops {

errors::ResponseError InfoFailure(const FailedReply& reply, std::string_view cause_format) {
  // The info is the other service's own text: kept as it is, never run as a format.
  return apierrors::ErrorMsg(std::make_exception_ptr(NewMsg(cause_format, reply.detail)), reply.info);
}

errors::ResponseError CodedFailure(const FailedReply& reply, std::string_view format) {
  return errors::WrapResponseWithField(nullptr, 400, "", reply.code, nullptr, format, reply.detail);
}

errors::ResponseError StatusFailure(Failure form, const FailedReply& reply) {
  return form == Failure::kInfo ? InfoFailure(reply) : CodedFailure(reply);
}

errors::ResponseError ProxyFailure(const FailedReply& reply) {
  return errors::New400Response(reply.code, "响应不成功, %s, %s", reply.info, reply.detail);
}

}  // namespace platform::ops
