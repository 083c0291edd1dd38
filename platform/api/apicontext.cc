#include "platform/api/apicontext.h"

#include <grpcpp/client_context.h>

#include "lib/grpc/metadata.h"

namespace platform::apicontext {

namespace {

rpc::metadata::MD ToMetadata(const Pairs& pairs) {
  rpc::metadata::MD md;
  for (const auto& [key, value] : pairs) md.emplace(rpc::metadata::LowerKey(key), value);
  return md;
}

}  // namespace

ctx::Context GetGrpcContext(const ctx::Context& c, const Pairs& pairs) {
  return c.With(rpc::metadata::kOutgoingKey, ToMetadata(pairs));
}

ctx::Context GetGrpcInContext(const ctx::Context& c, const Pairs& pairs) {
  return c.With(rpc::metadata::kIncomingKey, ToMetadata(pairs));
}

void ApplyOutgoing(const ctx::Context& c, grpc::ClientContext& call) {
  const rpc::metadata::MD* md = c.Get(rpc::metadata::kOutgoingKey);
  if (md == nullptr) return;
  // grpc++ aborts the process on an upper-case key; a set stored by other means is
  // lower-cased here too.
  for (const auto& [key, value] : *md) call.AddMetadata(rpc::metadata::LowerKey(key), value);
}

}  // namespace platform::apicontext
