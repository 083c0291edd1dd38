/*
 * Answers the application-token call by passing the request's ak and sk, with the peer's address,
 * to the login logic and writing the result into the reply.
 */
#include "core/login/provider/provider.h"

#include <stdexcept>

#include "api/api.pb.h"
#include "core/kit/provider.h"
#include "core/login/logic.h"
#include "lib/errors/response_error.h"
#include "lib/grpc/metadata.h"
#include "lib/grpc/peer.h"

namespace login::provider {

void AppTokenProvider::GetToken(const ctx::Context &c, const api::TokenRequest &request, api::Response &reply) {
  const auto md = rpc::metadata::GetMetaData(c);
  // The project comes from the call's metadata, not the request message; without one the call is
  // refused before the login logic runs.
  if (md.project_id.empty()) throw errors::New400Response(400, "无项目信息");
  kit::provider::Reply(reply,
                          auth_->GetToken(c, md.project_id, request.ak(), request.sk(), rpc::PeerAddressOf(c)));
}

}  // namespace login::provider
