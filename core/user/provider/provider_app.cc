/*
 * Answers the gRPC list and read of application users: the query text or the id comes from the
 * request, the project and the caller from the call's metadata, and the shared user reads decide
 * what that caller sees.
 */
#include "api/api.pb.h"
#include "core/user/provider/provider.h"
#include "core/user/provider/provider_support.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/grpc/call.h"

namespace user::provider {

using namespace support;

AppProvider::AppProvider(std::shared_ptr<logic::User> users, std::shared_ptr<const auth::Auther> tokens)
    : users_(std::move(users)), tokens_(std::move(tokens)) {}

void AppProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = QueryOptionOf(request.query());
  const Called called = Metadata(c, true);
  const logic::Caller caller = ReaderOf(*tokens_, called);
  // Set after the request's own filter is parsed, so it replaces a type given there:
  // {"type":"user"} still lists applications.
  option.filter["type"] = "app";
  auto page = users_->QueryV2(c, called.project, caller, std::move(option));
  json::array list;
  for (auto& d : page.docs) list.push_back(std::move(d));
  Reply(reply, list);
}

void AppProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const Called called = Metadata(c, true);
  Reply(reply, users_->GetV2(c, called.project, ReaderOf(*tokens_, called), request.id()));
}

}  // namespace user::provider
