/*
 * Carries one unary call to a backend service as raw bytes, with no generated stub. CallContext
 * prepares the metadata, UnaryCall picks a channel and sends the serialized request with what
 * ApplyMetadata adds, and ParseReply decodes the returned bytes. A failed channel pick, token,
 * call or parse surfaces as a TransportError.
 */
#include "platform/ops/call.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/impl/codegen/rpc_method.h>

#include <chrono>
#include <exception>

#include "api/api.pb.h"
#include "platform/api/byte_buffer.h"
#include "lib/grpc/metadata.h"
#include "platform/client/credential.h"
#include "platform/ops/transport_text.h"

namespace platform::ops {

// With kNone the context comes back unchanged and extra is ignored. Otherwise the project entry
// overwrites one already in extra.
ctx::Context CallContext(const ctx::Context& c, Header header, const std::string& project_id,
                         apicontext::Pairs extra) {
  if (header == Header::kNone) return c;
  // Only kProject swaps an empty id for "default"; with the remaining header kinds the empty value
  // is sent.
  const bool substitute = header == Header::kProject && project_id.empty();
  extra[std::string(rpc::metadata::kProjectKey)] = substitute ? "default" : project_id;
  return apicontext::GetGrpcContext(c, extra);
}

void ApplyMetadata(const ctx::Context& c, const char* method, client::TokenSource* token, grpc::ClientContext& call) {
  std::optional<std::string> own_token;
  try {
    // Checked ahead of the exemptions, so even a method that needs no token fails without a
    // source.
    if (token == nullptr) throw std::runtime_error("the client has no token source");
    own_token = client::CallAuthorization(*token, method, c);
  } catch (const std::exception& e) {
    throw TransportError(e.what());
  }
  if (const rpc::metadata::MD* md = c.Get(rpc::metadata::kOutgoingKey)) {
    for (const auto& [key, value] : *md) {
      // gRPC accepts only lower-case metadata keys, and the comparison below relies on the same
      // form.
      std::string lower = rpc::metadata::LowerKey(key);
      // An empty token entry makes way for the client's own: one value travels.
      if (own_token && lower == rpc::metadata::kAuthorizationKey) continue;
      call.AddMetadata(lower, value);
    }
  }
  if (own_token) call.AddMetadata(std::string(rpc::metadata::kAuthorizationKey), *own_token);
}

std::string UnaryCall(client::Service& service, client::TokenSource* token, const char* method,
                      const ctx::Context& call_context, const std::string& request) {
  std::shared_ptr<grpc::Channel> channel;
  try {
    channel = service.PickChannel(method);
  } catch (const std::exception& e) {
    throw TransportError(e.what());
  }
  grpc::ClientContext call;
  ApplyMetadata(call_context, method, token, call);
  // A zero or negative timeout sets no deadline, so the call may then wait indefinitely.
  if (service.Timeout().count() > 0) call.set_deadline(std::chrono::system_clock::now() + service.Timeout());

  grpc::Slice slice(request);
  grpc::ByteBuffer in(&slice, 1), out;
  grpc::internal::RpcMethod rpc(method, grpc::internal::RpcMethod::NORMAL_RPC);
  grpc::Status status = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
      channel.get(), rpc, &call, in, &out);
  if (!status.ok()) throw TransportError(TransportText(status));
  return wire::ByteBufferText(out);
}

Reply ParseReply(const std::string& bytes) {
  api::Response m;
  // Empty bytes parse successfully in protobuf, giving a reply with its fields unset and not this
  // error.
  if (!m.ParseFromString(bytes)) throw TransportError("rpc error: code = Internal desc = the reply is no response envelope");
  Reply r;
  r.status = m.status();
  r.code = m.code();
  r.info = m.info();
  r.detail = m.detail();
  r.result = m.result();
  r.count = m.count();
  return r;
}

}  // namespace platform::ops
