/*
 * Answers department reads over gRPC. Each call takes the project and user from the caller's token
 * and hands them to Depts, so the logic's scope rules hold here too.
 */
#include "core/dept/provider.h"

#include "api/api.pb.h"
#include "core/kit/provider.h"

namespace dept::provider {

using kit::provider::Reply;
using kit::provider::TokenCaller;

DeptProvider::DeptProvider(std::shared_ptr<const logic::Depts> depts, std::shared_ptr<const auth::Auther> tokens)
    : depts_(std::move(depts)), tokens_(std::move(tokens)) {}

void DeptProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = kit::provider::QueryOptionOf(request.query());
  const auto called = TokenCaller(c, *tokens_);
  // Only the departments go into the reply; the list's count is left out.
  kit::provider::ReplyList(reply, depts_->Query(c, called.project, called.user_id, &option).depts);
}

void DeptProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const auto called = TokenCaller(c, *tokens_);
  Reply(reply, depts_->Get(c, called.project, called.user_id, request.id()));
}

}  // namespace dept::provider
