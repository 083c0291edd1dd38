/*
 * Joins the slices of a gRPC byte buffer into one string; a failed dump gives an empty string, not
 * an error.
 */
#include "platform/api/byte_buffer.h"

#include <grpcpp/support/byte_buffer.h>

#include <vector>

namespace platform::wire {

std::string ByteBufferText(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

}  // namespace platform::wire
