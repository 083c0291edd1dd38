// The bytes of a grpc++ message buffer, for code that sends and receives raw messages.
#pragma once

#include <string>

namespace grpc {
class ByteBuffer;
}

namespace platform::wire {

// The buffer's bytes in one text; empty when the buffer cannot be read.
std::string ByteBufferText(const grpc::ByteBuffer& buffer);

}  // namespace platform::wire
