// Random identifiers for client ids.
#pragma once

#include <string>

namespace mq {

// 24 lower-case hexadecimal digits: seconds since the epoch, 5 random bytes, a counter.
std::string NewObjectID();
// A random (version 4) UUID in its 36-character text form.
std::string NewUUID();

}  // namespace mq
