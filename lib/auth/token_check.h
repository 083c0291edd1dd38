// The token checks in front of every handler, and what handlers ask of a checked request.
//
// HTTP: a request that carries a token has it verified before any handler runs (public
// paths and token-less requests pass unexamined); a tenant token ("vsk") becomes a root
// token of the request's project in "Authorization"; a project token of another project
// is refused. gRPC: a plain filter over the call's metadata and full method, for the gRPC
// frame to place among its filters.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/skip_lists.h"
#include "lib/auth/token_authority.h"
#include "lib/context/context.h"
#include "lib/grpc/call.h"
#include "lib/http/handlers.h"

namespace auth {

struct TokenCheck {
  std::shared_ptr<const Auther> auth;
  std::string root_user;  // `UserName` of the Root settings
  // Whether the user logged in as an application in the project (its login result has
  // `isApp` true). May be empty: then only the root user is the service.
  std::function<bool(const std::string& project_id, const std::string& user_id)> is_app_user;
  // Whether the project exists (was registered). May be empty: then every project does.
  // A request or call naming one that does not is refused with ErrProjectMismatch before
  // anything else, public paths included, but for those of ProjectlessPath and the paths
  // no route serves.
  std::function<bool(const std::string& project_id)> project_exists;
};

// The paths that name no project's data, or make the project: the registration, the
// captcha, the language texts, the user count the first page asks, the public key, the
// server time, the official account's callback, the interface document, and static files
// (outside "/core/").
bool ProjectlessPath(std::string_view path);

// 401 100010002: a project token presented for another project than the request's.
extern const errors::ResponseError ErrProjectMismatch;

// Set on a request whose verified caller is the service itself (see GetRequestType).
inline const ctx::Key<bool> kServiceCallerKey{"service_caller"};

// The token the HTTP token check verified, with its owner, so that later checks of the
// same token need not verify it again (a check after a step that replaced the token
// compares the text and verifies the new one).
struct VerifiedToken {
  std::string token;
  TokenOwner owner;
};
inline const ctx::Key<VerifiedToken> kVerifiedTokenKey{"verified_token"};

http::HandlerFunc HttpTokenMiddleware(TokenCheck check, std::vector<http::SkipperFunc> skippers = HttpTokenSkippers());

// The header "Request-Type", "user" when absent or empty. "service" is answered only for a
// request whose token verified as the service's own identity (the root user, or an
// application user); any other caller claiming it counts as "user".
std::string GetRequestType(const http::Context& c);
// Records a request whose caller has been verified as the service's identity.
void MarkServiceCaller(http::Context& c);

// For handlers that act for a caller: the token as GetToken reads it, verified, and a
// project token bound to the request's project. Throws ErrNotToken without a token, the
// authority's errors, or ErrProjectMismatch.
TokenOwner RequestCaller(const http::Context& c, const Auther& auth);

// gRPC metadata: keys in lower case, values in order.
using Metadata = std::multimap<std::string, std::string>;

// The gRPC token check of one call. `incoming` is null when the call has no incoming
// metadata. Answers nullopt to go on with the call as it is, or the metadata that replaces
// the incoming one (after a tenant-token exchange: exactly "x-request-project" and
// "authorization"). Throws the refusal: a plain std::runtime_error with the check's text,
// or the authority's ResponseError.
std::optional<Metadata> CheckGrpcToken(const TokenCheck& check, const std::vector<OperationSkipperFunc>& skippers,
                                       std::string_view full_method, const Metadata* incoming);

// The gRPC token check as the frame's given filter: it runs inside the error answer, so a
// refusal reaches the caller as a Response with status false; after a tenant-token
// exchange the rest of the chain sees the replaced metadata.
rpc::UnaryMiddleware GrpcTokenMiddleware(TokenCheck check);

}  // namespace auth
