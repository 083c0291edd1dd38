/*
 * Answers the gRPC calls on dashboards by translating between the API messages and the shared
 * dashboard logic. Both calls decode the request first and then take the project from the caller's
 * token, so a badly formed request is refused before the token is read.
 */
#include "core/dashboard/provider.h"

#include "api/api.pb.h"
#include "core/kit/provider.h"
#include "lib/errors/response_error.h"

namespace dashboard::provider {

using kit::provider::Reply;
using kit::provider::TokenCaller;

DashboardProvider::DashboardProvider(std::shared_ptr<const logic::Dashboards> dashboards,
                                     std::shared_ptr<const auth::Auther> tokens, std::string root_user)
    : dashboards_(std::move(dashboards)), tokens_(std::move(tokens)), root_user_(std::move(root_user)) {}

void DashboardProvider::Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) {
  json::value doc = json::Parse(request.data());
  // Valid JSON that is no object, such as an array, is refused here, because get_object below
  // needs one.
  if (!doc.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  const auto called = TokenCaller(c, *tokens_);
  logic::Caller caller;
  // Only the project of the token is used; the caller's own user id is not passed on.
  caller.user_id = root_user_;
  caller.request_type = "user";
  dashboards_->Create(c, called.project, caller, std::move(doc.get_object()));
  Reply(reply, json::object{{"status", "ok"}});
}

void DashboardProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = kit::provider::QueryOptionOf(request.query());
  const auto called = TokenCaller(c, *tokens_);
  logic::DashboardList list = dashboards_->Query(c, called.project, called.user_id, std::move(option));
  json::array out;
  for (auto& d : list.dashboards) out.emplace_back(std::move(d));
  Reply(reply, out);
  // Set from the logic's own count, not from the length of the array.
  reply.set_count(list.count);
}

}  // namespace dashboard::provider
