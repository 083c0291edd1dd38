/*
 * Serves user reads and writes to other services over gRPC. A read takes the token's user as its
 * caller and leaves it to the user logic what he may see. A write goes through WriteOf, which
 * admits only the root user and those ActsForService accepts, and marks the caller as a service.
 * Documents pass UserDocOf before that check, so a malformed one is reported first, and the user
 * logic is called only when both have passed.
 */
#include "api/api.pb.h"
#include "core/core.pb.h"
#include "core/permission/face/login_contexts.h"
#include "core/user/logic_support.h"
#include "core/user/provider/provider.h"
#include "core/user/provider/provider_support.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/errors/response_error.h"

namespace user::provider {

using namespace support;

UserProvider::UserProvider(std::shared_ptr<logic::User> users, std::shared_ptr<const auth::Auther> tokens,
                           std::string root_user, std::shared_ptr<const permission::logic::LoginContexts> table_data)
    : users_(std::move(users)),
      tokens_(std::move(tokens)),
      root_user_(std::move(root_user)),
      table_data_(std::move(table_data)) {}

UserProvider::ServiceWrite UserProvider::WriteOf(const ctx::Context& c) const {
  // A missing token is not refused at this point; the permission check below decides on whatever
  // user id comes out of it.
  const Called called = Metadata(c, false);
  // Only the root user or an application user root made may ask.
  const std::string user_id = tokens_->ParseUserID(called.token).user_id;
  if (user_id != root_user_ && !users_->ActsForService(c, called.project, user_id)) throw errors::ErrNoPerm;
  ServiceWrite out{called.project, {}};
  out.caller.user_id = user_id;
  // Travels into the user logic with the caller. The provider tests expect such writes to log a
  // password change but no user change.
  out.caller.request_type = "service";
  return out;
}

void UserProvider::GetCurrentUserInfo(const ctx::Context& c, const core::LoginUserRequest&, api::Response& reply) {
  const Called called = Metadata(c, true);
  const logic::Caller caller = ReaderOf(*tokens_, called);
  // The login contexts are optional. The check stands after the metadata, so a missing token or
  // project is reported before the missing service.
  if (!table_data_) throw errors::New400Response(400, "数据权限服务未启用");
  Reply(reply, table_data_->GetCurrentUserInfo(c, called.project, caller.user_id));
}

void UserProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  // Parsed before the metadata, so a malformed query is reported even when the project is missing
  // too.
  db::QueryOption option = QueryOptionOf(request.query());
  const Called called = Metadata(c, true);
  auto page = users_->QueryV2(c, called.project, ReaderOf(*tokens_, called), std::move(option));
  json::array list;
  for (auto& d : page.docs) list.push_back(std::move(d));
  Reply(reply, list);
}

void UserProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const Called called = Metadata(c, true);
  Reply(reply, users_->GetV2(c, called.project, ReaderOf(*tokens_, called), request.id()));
}

void UserProvider::Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const ServiceWrite w = WriteOf(c);
  users_->Delete(c, w.project, w.caller, request.id());
  Reply(reply, json::object{{"status", "ok"}});
}

void UserProvider::Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) {
  json::object doc = UserDocOf(request.data());
  const ServiceWrite w = WriteOf(c);
  users_->Update(c, w.project, w.caller, request.id(), std::move(doc));
  Reply(reply, json::object{{"status", "ok"}});
}

void UserProvider::Replace(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) {
  json::object doc = UserDocOf(request.data());
  const ServiceWrite w = WriteOf(c);
  users_->Replace(c, w.project, w.caller, request.id(), std::move(doc));
  Reply(reply, json::object{{"status", "ok"}});
}

void UserProvider::Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) {
  json::object doc = UserDocOf(request.data());
  const ServiceWrite w = WriteOf(c);
  // Passed without std::move, unlike in Update and Replace, because the same document becomes the
  // answer.
  users_->Create(c, w.project, w.caller, doc);
  // The answer is the document as sent, without the password it carried.
  logic::DropSecrets(doc);
  Reply(reply, doc);
}

}  // namespace user::provider
