/*
 * Answers the log service's calls by turning protobuf requests into calls on LogEntries and
 * writing the results back as JSON. Reads act for the project and user in the caller's token,
 * while a create takes its project from the call metadata and runs under the root user.
 */
#include "core/oplog/entries/provider.h"

#include <stdexcept>

#include "api/api.pb.h"
#include "core/kit/provider.h"
#include "lib/errors/response_error.h"
#include "lib/grpc/metadata.h"

namespace oplog::provider {

using kit::provider::Reply;
using kit::provider::TokenCaller;

void LogProvider::Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) {
  json::value doc = json::Parse(request.data());
  if (!doc.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  const std::string project = rpc::metadata::GetMetaData(c).project_id;
  if (project.empty()) throw errors::New400Response(400, "无项目信息");
  // Create fills the document in place, so the reply below returns it with its id and defaults.
  entries_->Create(c, project, "", root_user_, doc.get_object());
  Reply(reply, doc);
}

void LogProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const auto called = TokenCaller(c, *tokens_);
  Reply(reply, entries_->Get(c, called.project, called.user_id, request.id()));
}

void LogProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = kit::provider::QueryOptionOf(request.query());
  const auto called = TokenCaller(c, *tokens_);
  logic::LogList list = entries_->Query(c, called.project, called.user_id, &option);
  json::array out;
  for (auto& e : list.entries) out.emplace_back(std::move(e));
  Reply(reply, out);
  // The count is the one the query reported, not the length of the array.
  reply.set_count(list.count);
}

}  // namespace oplog::provider
