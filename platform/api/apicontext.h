// Putting text pairs into a context as the metadata of a gRPC call.
#pragma once

#include <map>
#include <string>

#include "lib/context/context.h"

namespace grpc {
class ClientContext;
}

namespace platform::apicontext {

using Pairs = std::map<std::string, std::string>;

// A child context whose outgoing metadata is exactly the pairs, keys lower-cased (two keys
// differing only in case become two values of one key). Earlier outgoing metadata is
// replaced, not added to.
ctx::Context GetGrpcContext(const ctx::Context& c, const Pairs& pairs);

// The same for the incoming metadata, as a served call would carry it.
ctx::Context GetGrpcInContext(const ctx::Context& c, const Pairs& pairs);

// Copies the context's outgoing metadata onto a grpc++ call, keys lower case.
void ApplyOutgoing(const ctx::Context& c, grpc::ClientContext& call);

}  // namespace platform::apicontext
