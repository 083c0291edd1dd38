/*
 * Answers the gRPC reads of roles. Each method takes project and user id from the caller's token,
 * passes them to Roles and puts the result into the reply. The request itself has no say in who is
 * asking, and limiting the answer to the caller's roles is left to Roles.
 */
#include "core/role/provider.h"

#include "api/api.pb.h"
#include "core/kit/provider.h"
#include "core/role/logic_impl.h"

namespace role::provider {

using kit::provider::Reply;
using kit::provider::TokenCaller;

RoleProvider::RoleProvider(std::shared_ptr<const logic::Roles> roles, std::shared_ptr<const auth::Auther> tokens)
    : roles_(std::move(roles)), tokens_(std::move(tokens)) {}

void RoleProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  // A local, changeable copy, because Roles::Query rewrites the filter and projection in place.
  db::QueryOption option = kit::provider::QueryOptionOf(request.query());
  const auto called = TokenCaller(c, *tokens_);
  // The reply is built from the roles alone; the count in the result is not passed on.
  kit::provider::ReplyList(reply, roles_->Query(c, called.project, called.user_id, &option).roles);
}

void RoleProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const auto called = TokenCaller(c, *tokens_);
  Reply(reply, roles_->Get(c, called.project, called.user_id, request.id()));
}

void RoleProvider::AdminRoleCheck(const ctx::Context& c, const api::EmptyRequest&, api::Response& reply) {
  const auto called = TokenCaller(c, *tokens_);
  Reply(reply, roles_->AdminRoleCheck(c, called.project, called.user_id));
}

}  // namespace role::provider
