// How the client's access token travels: in the "authorization" metadata of each gRPC
// call and as "Authorization: Bearer <token>" on each REST request, unless the call is one
// that goes without a token or the caller sends a token of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "platform/client/rest_client.h"
#include "platform/client/service.h"

namespace platform::client {

// True for the calls that carry no token: the two token requests and health watching.
bool GoesWithoutToken(std::string_view method);

// The "authorization" value an outgoing call of `method` (its full name) adds: nothing for
// the exempt methods, nothing when the context's outgoing metadata already holds a
// non-empty "authorization" (the caller's own token travels), else the client's token.
// Throws errors::ResponseError "客户端上下文错误" without a method, and the token
// client's errors; the call is then not sent.
std::optional<std::string> CallAuthorization(TokenSource& tokens, std::string_view method, const ctx::Context& c);

// The REST middleware: the context's transport headers (replacing headers of the same
// name), "Request-Type: service", and "Authorization: Bearer <token>" unless the request
// already holds a non-empty "Authorization".
RestMiddleware TokenMiddleware(TokenSource& tokens);

}  // namespace platform::client
