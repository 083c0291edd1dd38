#include "platform/ops/call.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/impl/codegen/rpc_method.h>

#include <array>
#include <chrono>
#include <cstring>
#include <exception>

#include "api/api.pb.h"
#include "platform/api/byte_buffer.h"
#include "platform/api/metadata.h"
#include "platform/ops/transport_text.h"

namespace platform::ops {

namespace {

constexpr std::array<const char*, 3> kTokenExempt = {
    "/vsk.UserService/GetToken", "/core.AppService/GetToken", "/grpc.health.v1.Health/Watch"};

bool TokenExempt(const char* method) {
  for (const char* m : kTokenExempt) {
    if (std::strcmp(m, method) == 0) return true;
  }
  return false;
}

}  // namespace

ctx::Context CallContext(const ctx::Context& c, Header header, const std::string& project_id,
                         apicontext::Pairs extra) {
  if (header == Header::kNone) return c;
  const bool substitute = header == Header::kProject && project_id.empty();
  extra[std::string(metadata::kProjectKey)] = substitute ? "default" : project_id;
  return apicontext::GetGrpcContext(c, extra);
}

void ApplyMetadata(const ctx::Context& c, const char* method, client::TokenSource* token, grpc::ClientContext& call) {
  const metadata::MD* md = c.Get(metadata::kOutgoingKey);
  std::optional<std::string> own;
  if (md != nullptr) own = metadata::First(*md, metadata::kAuthorizationKey);
  const bool add_token = !TokenExempt(method) && (!own || own->empty());
  if (md != nullptr) {
    for (const auto& [key, value] : *md) {
      std::string lower = metadata::LowerKey(key);
      // An empty token entry makes way for the client's own: one value travels.
      if (add_token && lower == metadata::kAuthorizationKey) continue;
      call.AddMetadata(lower, value);
    }
  }
  if (!add_token) return;
  if (token == nullptr) throw TransportError("the client has no token source");
  try {
    call.AddMetadata(std::string(metadata::kAuthorizationKey), token->Token());
  } catch (const std::exception& e) {
    throw TransportError(e.what());
  }
}

std::string UnaryCall(client::Service& service, client::TokenSource* token, const char* method,
                      const ctx::Context& call_context, const std::string& request) {
  std::shared_ptr<grpc::Channel> channel;
  try {
    channel = service.PickChannel();
  } catch (const std::exception& e) {
    throw TransportError(e.what());
  }
  grpc::ClientContext call;
  ApplyMetadata(call_context, method, token, call);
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
