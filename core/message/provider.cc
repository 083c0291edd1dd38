/*
 * Translates gRPC requests into calls of the message logic and its results into replies. The
 * project comes from the caller's token, not from the request, and so does the user a list is read
 * for.
 */
#include "core/message/provider.h"

#include <stdexcept>

#include "api/api.pb.h"
#include "core/kit/provider.h"

namespace message::provider {

MessageProvider::MessageProvider(std::shared_ptr<const logic::Messages> messages,
                                 std::shared_ptr<const auth::Auther> tokens)
    : messages_(std::move(messages)), tokens_(std::move(tokens)) {}

void MessageProvider::Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) {
  json::value data = json::Parse(request.data());
  // The logic needs an object to write the id into, so an array or a plain value is refused before
  // the token is read.
  if (!data.is_object()) throw std::runtime_error("json: cannot unmarshal into the message document");
  const auto caller = kit::provider::TokenCaller(c, *tokens_);
  messages_->Create(c, caller.project, data.get_object());
  kit::provider::Reply(reply, json::object{{"status", "ok"}});
}

void MessageProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = kit::provider::QueryOptionOf(request.query());
  const auto caller = kit::provider::TokenCaller(c, *tokens_);
  logic::Page page = messages_->Query(c, caller.project, caller.user_id, std::move(option));
  json::array list;
  list.reserve(page.docs.size());
  for (auto& d : page.docs) list.emplace_back(std::move(d));
  kit::provider::Reply(reply, list);
  // This total stays 0 unless the query asked for it.
  reply.set_count(page.count);
}

}  // namespace message::provider
