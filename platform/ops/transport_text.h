// The text of a failed call's status, as the operations put it into their messages:
// "rpc error: code = Unavailable desc = <the status message>".
#pragma once

#include <string>

namespace grpc {
class Status;
}

namespace platform::ops {

std::string TransportText(const grpc::Status& status);

}  // namespace platform::ops
