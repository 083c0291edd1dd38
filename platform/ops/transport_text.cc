/*
 * Turns a gRPC status into one line of text, finding the code's name in a table whose index is the
 * numeric code.
 */
#include "platform/ops/transport_text.h"

#include <grpcpp/support/status.h>

#include <array>

namespace platform::ops {

std::string TransportText(const grpc::Status& status) {
  static constexpr std::array<const char*, 17> kNames = {
      "OK",           "Canceled",          "Unknown",          "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",      "OutOfRange",
      "Unimplemented", "Internal",          "Unavailable",      "DataLoss",        "Unauthenticated"};
  const int code = static_cast<int>(status.error_code());
  // The range check guards the array access: 14 gives Unavailable, while 17 becomes Code(17) and
  // -1 becomes Code(-1).
  std::string name = code >= 0 && code < static_cast<int>(kNames.size()) ? kNames[code] : "Code(" + std::to_string(code) + ")";
  return "rpc error: code = " + name + " desc = " + status.error_message();
}

}  // namespace platform::ops
