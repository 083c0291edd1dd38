/*
 * Decides which token an outgoing call carries, for gRPC and for REST. Both paths let a non-empty
 * authorization supplied by the caller win and ask the token source only when there is none, so a
 * call with its own token does not depend on the source. Header names are compared without regard
 * to case throughout the REST path.
 */
#include "platform/client/credential.h"

#include <strings.h>

#include "platform/api/apierrors.h"
#include "platform/api/apitransport.h"
#include "lib/grpc/metadata.h"
#include "platform/client/token_client.h"

namespace platform::client {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because strncasecmp is given one length for both views, which
  // need not end in a null character.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Sets a header, replacing any of the same name in another letter case.
void SetHeader(std::map<std::string, std::string>& headers, const std::string& name, std::string value) {
  // The map itself is case-sensitive: without this, "authorization" and "Authorization" would both
  // stay in it.
  std::erase_if(headers, [&](const auto& header) { return SameName(header.first, name); });
  headers[name] = std::move(value);
}

bool HasValue(const std::map<std::string, std::string>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name) && !value.empty()) return true;
  }
  return false;
}

}  // namespace

// A token request that asked for a token would need the very one it is fetching.
bool GoesWithoutToken(std::string_view method) {
  return method == kTenantTokenMethod || method == kProjectTokenMethod || method == "/grpc.health.v1.Health/Watch";
}

std::optional<std::string> CallAuthorization(TokenSource& tokens, std::string_view method, const ctx::Context& c) {
  if (method.empty()) throw apierrors::Msg("客户端上下文错误");
  if (GoesWithoutToken(method)) return std::nullopt;
  if (const rpc::metadata::MD* outgoing = c.Get(rpc::metadata::kOutgoingKey)) {
    std::optional<std::string> own = rpc::metadata::First(*outgoing, rpc::metadata::kAuthorizationKey);
    if (own && !own->empty()) return std::nullopt;
  }
  return tokens.Token();
}

RestMiddleware TokenMiddleware(TokenSource& tokens) {
  // The source is captured by reference and must outlive the middleware.
  return [&tokens](const ctx::Context& c, RestRequest& request) {
    if (std::optional<apitransport::Transport> transport = apitransport::FromClientContext(c)) {
      for (const auto& [name, value] : transport->req_header) SetHeader(request.headers, name, value);
    }
    SetHeader(request.headers, "Request-Type", "service");
    // Checked after the transport headers are copied, so a token among them counts as the caller's
    // own. An empty value does not count and is replaced.
    if (!HasValue(request.headers, "Authorization")) {
      SetHeader(request.headers, "Authorization", "Bearer " + tokens.Token());
    }
  };
}

}  // namespace platform::client
